#!/usr/bin/env bash
# Starts the program from the build folder given as the first argument, in a
# scratch game folder under it. Until the sample game data builder exists the
# folder gets a placeholder data set: an empty picture archive, a flat palette
# and a colour map, which is all the client needs to start.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
run="$build/sample-run"
mkdir -p "$run/rira1/gfx"
if [ ! -e "$run/rira1/gfx.wad" ]; then
    # WAD2 header: magic, no lumps, directory at byte 12 (little-endian).
    printf 'WAD2\000\000\000\000\014\000\000\000' > "$run/rira1/gfx.wad"
    head -c 768 /dev/zero | tr '\0' '\100' > "$run/rira1/gfx/palette.lmp"
    head -c 16385 /dev/zero > "$run/rira1/gfx/colormap.lmp"
fi
cd "$run"
if [ "$#" -gt 0 ]; then
    exec "$build/ironwake" "$@"
elif [ -n "${DISPLAY:-}" ]; then
    # The client: a window that stays black until the renderer and the
    # screen code draw into it. Ctrl-C ends it.
    exec "$build/ironwake" -window -nosound
else
    # No display: a dedicated server that reads commands from the terminal
    # ("echo hi", "cvarlist", "quit").
    exec "$build/ironwake" -dedicated
fi
