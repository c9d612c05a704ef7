#!/usr/bin/env bash
# Builds the sample game into a scratch folder under the build folder given as
# the first argument, then starts the program there. Further arguments go to
# the program in place of the defaults.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
run="$build/sample-run"
# Loose files are found before the pak: drop any left from older runs.
rm -f "$run/rira1/gfx.wad" "$run/rira1/gfx/palette.lmp" "$run/rira1/gfx/colormap.lmp"
"$build/mksample" "$run"
cd "$run"
if [ "$#" -gt 0 ]; then
    exec "$build/ironwake" "$@"
elif [ -n "${DISPLAY:-}" ]; then
    # The client: a window showing the console until a level runs in it.
    # Closing the window (or Ctrl-C) ends it.
    exec "$build/ironwake" -window -nosound
else
    # No display: a dedicated server on the sample level "demo1" that reads
    # commands from the terminal ("map room", "echo hi", "quit").
    exec "$build/ironwake" -dedicated
fi
