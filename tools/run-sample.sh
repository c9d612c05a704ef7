#!/usr/bin/env bash
# Builds the sample game (and records its intro demo) into a scratch folder
# under the build folder given as the first argument, then starts the program
# there. Further arguments go to the program in place of the defaults.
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
    # The client: a window on the intro demo's loop; any key brings up the
    # main menu. Music plays when the machine has an audio device (without
    # one the program says so and goes on silent). Closing the window (or
    # Ctrl-C) ends it.
    exec "$build/ironwake" -window
else
    # No display: a dedicated server on the sample level "demo1" that reads
    # commands from the terminal ("map room", "echo hi", "quit").
    exec "$build/ironwake" -dedicated
fi
