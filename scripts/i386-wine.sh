#!/usr/bin/env bash
# The 32-bit Windows runtime used to run the i686 servers and their tests: Debian's 32-bit Wine
# inside an i386 Debian root, entered with chroot. On a kernel without 32-bit user mode (these
# machines) the root's programs run through qemu user mode, registered with binfmt_misc; on a
# kernel that runs 32-bit programs itself, the emulator is neither fetched nor registered.
#
#   i386-wine.sh install          set everything up (idempotent; a second run costs seconds)
#   i386-wine.sh mount DIR...     mount what the root needs, and DIR... at the same paths inside it
#   i386-wine.sh run CMD...       run CMD inside the root, in the caller's folder
#   i386-wine.sh unmount          unmount everything under the root (do this before deleting it:
#                                 while mounted, root/dev is the machine's /dev and the bound
#                                 folders are the real ones)
#
# Everything lives in one folder, QUORVALE_I386_BASE (default /var/cache/quorvale-i386):
#   root/          the i386 root (debootstrap minbase + wine, wine32, procps), about 1.2 GB
#   qemu-i386      the emulator, a static binary taken out of bookworm-backports' qemu-user .deb
#                  (bookworm's own qemu 7.2 ignores MAP_FIXED_NOREPLACE, and every Wine start
#                  then probes the address space 64 KiB at a time: minutes per process)
#   apt-alt/       private apt state for that one download; the host's apt sources and packages
#                  stay as they are (no i386 architecture, no wine32 on the host)
# Needs root (mount, chroot, binfmt_misc); uses sudo when not run as root.
set -euo pipefail
base=${QUORVALE_I386_BASE:-/var/cache/quorvale-i386}
root=$base/root
qemu=$base/qemu-i386

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=QUORVALE_I386_BASE,MIRROR,WINEPREFIX,WINEDEBUG "$0" "$@"
fi

host_mirror() {
  { sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk '$1 == "deb" { print $2 }' /etc/apt/sources.list 2>/dev/null; } | grep -v security | head -1
}

# True when the kernel runs i386 programs, natively or through a registered emulator.
runs_i386() { chroot "$root" /bin/true 2>/dev/null; }

register_binfmt() {
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  local n
  for n in qemu-i386 qemu-i486; do
    [ -e /proc/sys/fs/binfmt_misc/$n ] && echo -1 >/proc/sys/fs/binfmt_misc/$n
  done
  # F: the emulator is opened now, so it also serves inside the root, which has no copy of it;
  # O: the program is handed over as an open file; C: credentials come from the program.
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  local elf='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00'
  printf '%s\n' ":qemu-i386:M::${elf}\\x03\\x00:$mask:$qemu:FOC" >/proc/sys/fs/binfmt_misc/register
  printf '%s\n' ":qemu-i486:M::${elf}\\x06\\x00:$mask:$qemu:FOC" >/proc/sys/fs/binfmt_misc/register
}

# Makes i386 programs runnable: nothing when the kernel runs them already (natively, or the
# emulator is registered); otherwise registers the emulator (again after a reboot).
ensure_i386() {
  if runs_i386; then
    # Remember a kernel that runs them itself, for the quick check of `mount`.
    [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || touch "$base/.native-i386"
    return 0
  fi
  [ -x "$qemu" ] || fetch_qemu
  register_binfmt
  runs_i386 || { echo "i386 programs do not run in $root" >&2; exit 1; }
}

fetch_qemu() {
  local mirror=${MIRROR:-$(host_mirror)} a=$base/apt-alt
  [ -n "$mirror" ] || { echo "no Debian mirror in the apt sources; set MIRROR" >&2; exit 1; }
  mkdir -p "$a/lists/partial" "$a/cache/archives/partial" "$a/deb"
  echo "deb $mirror bookworm-backports main" >"$a/sources.list"
  local o=(-o "Dir::Etc::SourceList=$a/sources.list" -o Dir::Etc::SourceParts=/dev/null
           -o "Dir::State::Lists=$a/lists" -o "Dir::Cache=$a/cache" -o Dir::State::status=/dev/null)
  apt-get "${o[@]}" update -qq
  rm -f "$a"/deb/*.deb
  chown _apt "$a/deb" 2>/dev/null || true   # apt downloads as _apt where it can
  (cd "$a/deb" && apt-get "${o[@]}" download qemu-user >/dev/null)
  rm -rf "$a/x"
  dpkg-deb -x "$a"/deb/qemu-user_*.deb "$a/x"
  install -m 755 "$a/x/usr/bin/qemu-i386" "$qemu.new"
  mv "$qemu.new" "$qemu"
  rm -rf "$a/x" "$a/deb" "$a/lists" "$a/cache"
}

mount_root() {
  ensure_i386
  mountpoint -q "$root/proc"    || mount -t proc proc "$root/proc"
  mountpoint -q "$root/sys"     || { mount --rbind /sys "$root/sys"; mount --make-rslave "$root/sys"; }
  mountpoint -q "$root/dev"     || mount --bind /dev "$root/dev"
  mountpoint -q "$root/dev/pts" || mount --bind /dev/pts "$root/dev/pts"
  local d
  for d in "$@"; do
    d=$(realpath -m "$d")
    bound "$d" && continue
    # A bind of an earlier folder of that name, deleted since, shows an empty ghost: replace it.
    mountpoint -q "$root$d" && umount -l "$root$d"
    mkdir -p "$d" "$root$d"
    mount --bind "$d" "$root$d"
  done
}

# True when folder $1 is visible inside the root: it or a folder above it is bound there, and
# the bind shows the folder as it is now (not one deleted and made again since, as a fresh clone
# of a tree is). Only the topmost folder is bound, so a test's working folder deleted and made
# again stays visible.
bound() {
  local d=$1
  while :; do
    if grep -qF " $root$d " /proc/mounts; then
      [ "$(stat -c %d:%i "$d" 2>/dev/null)" = "$(stat -c %d:%i "$root$d" 2>/dev/null)" ]
      return
    fi
    [ "$d" = / ] && return 1
    d=$(dirname "$d")
  done
}

install_root() {
  local mirror=${MIRROR:-$(host_mirror)}
  [ -n "$mirror" ] || { echo "no Debian mirror in the apt sources; set MIRROR" >&2; exit 1; }
  mkdir -p "$base"
  command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
  if [ ! -f "$root/.debootstrap-done" ]; then
    [ -d "$root" ] && unmount_root
    rm -rf "$root"
    # The first stage unpacks; the second runs i386 programs, so the emulator must be ready.
    debootstrap --arch=i386 --variant=minbase --foreign bookworm "$root" "$mirror" >/dev/null
    ensure_i386
    chroot "$root" /debootstrap/debootstrap --second-stage >/dev/null
    touch "$root/.debootstrap-done"
  fi
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  if [ ! -f "$root/.wine-done" ]; then
    mount_root
    chroot "$root" apt-get update -qq
    chroot "$root" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends wine wine32 procps >/dev/null
    chroot "$root" apt-get clean
    touch "$root/.wine-done"
  fi
  mount_root
  chroot "$root" /usr/lib/wine/wine --version
}

unmount_root() {
  local m
  # Deepest first: the bound folders and dev/pts before dev.
  for m in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
}

cmd=${1:-}
shift || true
case "$cmd" in
  install)
    started=$SECONDS
    mkdir -p "$base"
    # One installer at a time (several checkouts may run their install scripts together).
    (flock 8; install_root) 8>"$base/.install.lock"
    echo "32-bit Wine ready in $root ($((SECONDS - started)) s)";;
  mount)
    # The common case, every start of a test program: everything is mounted already.
    all_mounted=true
    for d in "$root/proc" "$root/sys" "$root/dev" "$root/dev/pts"; do
      grep -qF " $d " /proc/mounts || { all_mounted=false; break; }
    done
    for d in "$@"; do
      $all_mounted || break
      bound "$(realpath -m "$d")" || all_mounted=false
    done
    [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || [ -e "$base/.native-i386" ] || all_mounted=false
    $all_mounted || (flock 9; mount_root "$@") 9>"$base/.mount.lock";;
  run)
    (flock 9; mount_root "$PWD") 9>"$base/.mount.lock"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
      ${WINEPREFIX:+WINEPREFIX="$WINEPREFIX"} WINEARCH=win32 WINEDEBUG="${WINEDEBUG:--all}" \
      /bin/sh -c 'cd "$0" && exec "$@"' "$PWD" "$@";;
  unmount) unmount_root;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2;;
esac
