#!/usr/bin/env bash
# The benchmark host under 64-bit Wine: builds the win64 preset's servers and bench/com_host,
# registers Quorvale15 in the build's private prefix and prints the medians and ratios.
#   bash scripts/bench-com.sh [scale] [repetitions] [sections]   (defaults: 1 = full sizes, 5, all;
#   sections: a comma-separated choice of memory,small,late,recording,readout,export,creation,
#   merge,scaling)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" --target Quorvale15 com_host
run="bash cmake/wine-run.sh --prefix=$PWD/build/win64/wineprefix"
$run regsvr32 /s "Z:$PWD/build/win64/bin/Quorvale15.dll"
$run build/win64/bench/com_host.exe "${1:-1}" "${2:-5}" ${3:+"$3"}
