# Sourced by the tests that need a fresh win64 prefix of the WoW64 root for each run (the
# package test and the WoW64 test). A new prefix takes half a minute or more, so it is made once
# (under a lock: both tests may make it at the same time) and each run starts from a link copy.
#   clone_pristine_prefix <pristine> <prefix>
# uses the caller's `run` (a Wine program in $WINEPREFIX) and `settle` (waits for its server).
clone_pristine_prefix() {
  local pristine=$1 prefix=$2 f
  (
    flock 9
    if [ ! -f "$pristine/.done" ]; then
      rm -rf "$pristine"
      mkdir -p "$pristine"
      WINEPREFIX=$pristine run wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX=$pristine settle
      touch "$pristine/.done"
    fi
  ) 9>"$pristine.lock"
  # Linked, not copied (a copy of the 1.3 GB takes many seconds): the programs and DLLs are only
  # read, and the files Wine changes in place are copied.
  rm -rf "$prefix"
  cp -al "$pristine" "$prefix"
  for f in "$prefix"/*.reg "$prefix/.update-timestamp"; do
    if [ -e "$f" ]; then cp --remove-destination "$pristine/${f#"$prefix/"}" "$f"; fi
  done
}
