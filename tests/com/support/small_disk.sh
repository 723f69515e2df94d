#!/usr/bin/env bash
# small_disk.sh mount|unmount <folder>: a 256 KB tmpfs at <folder> for the full-disk export
# test, with a file "mounted" in it once it is there. Mounting needs root (or the capability);
# without it the folder stays an ordinary one without that file and the test skips itself.
# Never fails the run.
set -u
action=$1 folder=$2
case "$action" in
  mount)
    mkdir -p "$folder"
    if ! mountpoint -q "$folder"; then
      mount -t tmpfs -o size=256k,mode=0777 quorvale-small-disk "$folder" 2>/dev/null ||
        { echo "small disk: cannot mount a tmpfs here (not root?); the full-disk test skips"; exit 0; }
    fi
    rm -f "$folder"/full*.txt
    touch "$folder/mounted"
    echo "small disk: $(df -h --output=size "$folder" | tail -n 1) tmpfs at $folder"
    ;;
  unmount)
    if mountpoint -q "$folder"; then umount "$folder"; fi
    ;;
esac
exit 0
