#!/usr/bin/env bash
# A Windows runtime for servers built for another processor: Debian's Wine for that
# architecture inside a Debian root of its own, entered with chroot. Where the kernel cannot
# run the root's programs itself (an i386 root on a kernel without 32-bit user mode, an arm64
# root on an x86_64 machine) they run through qemu user mode, registered with binfmt_misc; on a
# kernel that runs them itself, the emulator is neither fetched nor registered. The host's dpkg
# gets no foreign architecture and the host's Wine stays as it is.
#
#   foreign-wine.sh ARCH install        set everything up (idempotent; a second run costs seconds)
#   foreign-wine.sh ARCH mount DIR...   mount what the root needs, and DIR... at the same paths in it
#   foreign-wine.sh ARCH run CMD...     run CMD inside the root, in the caller's folder
#                                       (WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES go along)
#   foreign-wine.sh ARCH unmount        unmount everything under the root (do this before deleting
#                                       it: while mounted, root/dev is the machine's /dev and the
#                                       bound folders are the real ones)
# ARCH is one of the entries of the table below (i386-wine.sh, arm64-wine.sh and wow64-wine.sh
# pass theirs).
#
# Everything of one architecture lives in one folder, QUORVALE_<ARCH>_BASE (default
# /var/cache/quorvale-<arch>):
#   root/          the root (debootstrap minbase + Wine + procps): about 1.2 GB for i386, 0.7 GB
#                  for arm64, 1.7 GB for wow64 (64-bit and 32-bit Wine)
#   qemu-<cpu>     the emulator, a static binary taken out of bookworm-backports' qemu-user .deb
#                  (bookworm's own qemu 7.2 ignores MAP_FIXED_NOREPLACE, and every Wine start
#                  then probes the address space 64 KiB at a time: minutes per process)
#   apt-alt/       private apt state for that one download; the host's apt sources and packages
#                  stay as they are
# Needs root (mount, chroot, binfmt_misc); uses sudo when not run as root.
set -euo pipefail
arch=${1:-}
shift || true
# Per architecture: qemu's name for the processor, the ELF machine numbers that processor runs
# (binfmt_misc entries), the ELF class (1: 32-bit, 2: 64-bit), the Wine packages, the Wine
# loader and server inside the root, and WINEARCH; for a root of another architecture than its
# name (wow64: an amd64 root), Debian's name for it, and the further architecture its dpkg gets.
deb_arch=$arch extra_arch=
case "$arch" in
  i386)  cpu=i386;    machines="03 06"; elf_class=1; packages="wine wine32"
         wine_loader=/usr/lib/wine/wine;   wine_server=/usr/lib/wine/wineserver32; wine_arch=win32;;
  arm64) cpu=aarch64; machines="b7";    elf_class=2; packages="wine wine64"
         wine_loader=/usr/lib/wine/wine64; wine_server=/usr/lib/wine/wineserver64; wine_arch=win64;;
  # 64-bit Windows with its 32-bit subsystem: an amd64 root with i386 added, where Debian's
  # `wine` wrapper hands 64-bit programs to wine64 and runs 32-bit ones on the 32-bit loader,
  # both served by one wineserver. WINEARCH=win32 from the caller makes a 32-bit-only prefix.
  wow64) cpu=x86_64;  machines="3e";    elf_class=2; packages="wine wine64 wine32:i386"
         deb_arch=amd64 extra_arch=i386
         wine_loader=/usr/bin/wine;        wine_server=/usr/lib/wine/wineserver64; wine_arch=win64;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2;;
esac
base_var=QUORVALE_${arch^^}_BASE
base=${!base_var:-/var/cache/quorvale-$arch}
root=$base/root
qemu=$base/qemu-$cpu

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=$base_var,MIRROR,WINEPREFIX,WINEARCH,WINEDEBUG,WINEDLLOVERRIDES "$0" "$arch" "$@"
fi

host_mirror() {
  { sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null
    awk '$1 == "deb" { print $2 }' /etc/apt/sources.list 2>/dev/null; } | grep -v security | head -1
}

# True when the kernel runs the root's programs, natively or through a registered emulator.
runs_foreign() { chroot "$root" /bin/true 2>/dev/null; }

register_binfmt() {
  # (Another root's installer may be mounting it at the same moment.)
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
    [ -e /proc/sys/fs/binfmt_misc/register ]
  # F: the emulator is opened now, so it also serves inside the root, which has no copy of it;
  # O: the program is handed over as an open file; C: credentials come from the program.
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  local elf="\\x7fELF\\x0${elf_class}\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00"
  local m name
  for m in $machines; do
    # The first entry has qemu's own name; more machine numbers for the same emulator get their own.
    name=qemu-$cpu
    [ "$m" = "${machines%% *}" ] || name=qemu-$cpu-$m
    [ -e /proc/sys/fs/binfmt_misc/$name ] && echo -1 >/proc/sys/fs/binfmt_misc/$name
    printf '%s\n' ":$name:M::${elf}\\x$m\\x00:$mask:$qemu:FOC" >/proc/sys/fs/binfmt_misc/register
  done
}

# Makes the root's programs runnable: nothing when the kernel runs them already (natively, or
# the emulator is registered); otherwise registers the emulator (again after a reboot).
ensure_foreign() {
  if runs_foreign; then
    # Remember a kernel that runs them itself, for the quick check of `mount`.
    [ -e /proc/sys/fs/binfmt_misc/qemu-$cpu ] || touch "$base/.native-$arch"
    return 0
  fi
  [ -x "$qemu" ] || fetch_qemu
  register_binfmt
  runs_foreign || { echo "$arch programs do not run in $root" >&2; exit 1; }
}

# The WoW64 root's 32-bit programs (Wine's 32-bit loader), once installed: natively where the
# kernel runs them, otherwise through qemu-i386 as in the i386 root (the registration is the
# same, so whichever root registered it first serves both).
ensure_extra() {
  [ -n "$extra_arch" ] && [ -x "$root/usr/lib/wine/wine" ] || return 0
  if chroot "$root" /usr/lib/wine/wine --version >/dev/null 2>&1; then
    [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || touch "$base/.native-i386"
    return 0
  fi
  local cpu=i386 machines="03 06" elf_class=1 qemu=$base/qemu-i386
  [ -x "$qemu" ] || fetch_qemu
  register_binfmt
  chroot "$root" /usr/lib/wine/wine --version >/dev/null 2>&1 ||
    { echo "32-bit programs do not run in $root" >&2; exit 1; }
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
  install -m 755 "$a/x/usr/bin/qemu-$cpu" "$qemu.new"
  mv "$qemu.new" "$qemu"
  rm -rf "$a/x" "$a/deb" "$a/lists" "$a/cache"
}

mount_root() {
  ensure_foreign
  ensure_extra
  mountpoint -q "$root/proc"    || mount -t proc proc "$root/proc"
  mountpoint -q "$root/sys"     || { mount --rbind /sys "$root/sys"; mount --make-rslave "$root/sys"; }
  mountpoint -q "$root/dev"     || mount --bind /dev "$root/dev"
  mountpoint -q "$root/dev/pts" || mount --bind /dev/pts "$root/dev/pts"
  local d
  for d in "$@"; do
    d=$(realpath -m "$d")
    bound "$d" && continue
    # A bind of an earlier folder of that name or of one above it, deleted since, shows an
    # empty ghost (where no folder can be made): take such binds away, then bind the folder
    # itself. Binds that show the folder as it is now stay (another run may be using them); a
    # bind hidden under a later one cannot be taken away until that one goes, so after each
    # one taken away the search starts again from the folder.
    local m=$d
    while [ "$m" != / ]; do
      if grep -qF " $root$m " /proc/mounts &&
         [ "$(stat -c %d:%i "$m" 2>/dev/null)" != "$(stat -c %d:%i "$root$m" 2>/dev/null)" ] &&
         umount -l "$root$m" 2>/dev/null; then
        m=$d
        continue
      fi
      m=$(dirname "$m")
    done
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
    # The first stage unpacks; the second runs the root's programs, so the emulator must be ready.
    debootstrap --arch="$deb_arch" --variant=minbase --foreign bookworm "$root" "$mirror" >/dev/null
    ensure_foreign
    chroot "$root" /debootstrap/debootstrap --second-stage >/dev/null
    touch "$root/.debootstrap-done"
  fi
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  if [ ! -f "$root/.wine-done" ]; then
    mount_root
    [ -z "$extra_arch" ] || chroot "$root" dpkg --add-architecture "$extra_arch"
    chroot "$root" apt-get update -qq
    chroot "$root" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends $packages procps >/dev/null
    chroot "$root" apt-get clean
    touch "$root/.wine-done"
  fi
  mount_root
  chroot "$root" "$wine_loader" --version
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
    echo "$arch Wine ready in $root ($((SECONDS - started)) s)";;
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
    [ -e /proc/sys/fs/binfmt_misc/qemu-$cpu ] || [ -e "$base/.native-$arch" ] || all_mounted=false
    [ -z "$extra_arch" ] || [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || [ -e "$base/.native-i386" ] ||
      all_mounted=false
    $all_mounted || (flock 9; mount_root "$@") 9>"$base/.mount.lock";;
  run)
    # The WoW64 root also makes 32-bit-only prefixes, when the caller asks for one.
    run_arch=$wine_arch
    [ "$arch" != wow64 ] || run_arch=${WINEARCH:-$wine_arch}
    (flock 9; mount_root "$PWD") 9>"$base/.mount.lock"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
      ${WINEPREFIX:+WINEPREFIX="$WINEPREFIX"} ${WINEDLLOVERRIDES:+WINEDLLOVERRIDES="$WINEDLLOVERRIDES"} \
      WINEARCH="$run_arch" WINEDEBUG="${WINEDEBUG:--all}" \
      /bin/sh -c 'cd "$0" && exec "$@"' "$PWD" "$@";;
  unmount) unmount_root;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2;;
esac
