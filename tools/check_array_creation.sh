#!/usr/bin/env bash
# Every automation array the servers make goes through MakeSafeArray (src/server/com/safearray.h),
# which checks sizes before the runtime sees them. This fails when any other server source asks
# the runtime for an array directly.
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
hits=$(grep -rnE '\bSafeArray(Create(Vector)?(Ex)?|AllocData|AllocDescriptor(Ex)?|Redim)\b' "$src" \
         --include='*.cpp' --include='*.h' --include='*.in' | grep -v '/server/com/safearray\.h:' || true)
if [ -n "$hits" ]; then
  echo "Arrays made outside MakeSafeArray (src/server/com/safearray.h):"
  echo "$hits"
  exit 1
fi
echo "Every array is made by MakeSafeArray."
