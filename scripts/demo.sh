#!/usr/bin/env bash
# The main job: installs what is missing and builds every preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in win64 win32 native; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
echo "Built: build/win64/src/server and build/win32/src/server"
