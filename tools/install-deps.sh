#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing when all are present.
set -euo pipefail
# timgm6mb-soundfont: the instruments SDL_mixer plays MIDI songs with.
# xvfb and libx11-dev: the video tests that read a real window's pixels;
# zlib1g-dev: the check of the renderer kit's PNG writer.
pkgs=(cmake g++ make pkg-config libgtest-dev libsdl1.2-dev libsdl-mixer1.2-dev timgm6mb-soundfont xvfb libx11-dev
      zlib1g-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
