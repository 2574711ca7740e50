#!/bin/bash
# Whether this machine runs 32-bit Wine: win32_runnable.sh [--register | --can-register]
# 0 when it does; otherwise the reason on stdout and 77, the status ctest counts as a skip.
# A kernel without IA-32 emulation runs i386 programs only through qemu-user registered in
# binfmt_misc. --register (root) first registers qemu-i386 there when the 32-bit loader does not
# run natively, with the F flag, which opens the interpreter at registration and so also serves
# other mount namespaces. --can-register only says whether that registration could be made.
set -u
loader=${NPQ_WINE32_LOADER:-/usr/lib/wine/wine}
binfmt=/proc/sys/fs/binfmt_misc
qemu=$(command -v qemu-i386-static || true)
skip() {
  echo "smoke32: skipped: $*"
  exit 77
}

# i386 ELF executables and shared objects (e_type 2 or 3), as qemu's own registration matches them.
register() {
  [[ -x $loader ]] && timeout 60 "$loader" --version >/dev/null 2>&1 && return 0
  [[ -e $binfmt/status ]] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    skip "binfmt_misc is not mounted and cannot be mounted here"
  grep -lqs "qemu-i386" "$binfmt"/* && return 0
  [[ -n $qemu ]] || skip "qemu-user-static (qemu-i386-static) is not installed"
  [[ -w $binfmt/register ]] || skip "binfmt_misc takes no registration from this user"
  [[ ${1:-} == check ]] && return 0
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":npq-qemu-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register" 2>/dev/null ||
    skip "binfmt_misc refused the qemu-i386 registration"
}

case ${1:-} in
  --register) register ;;
  --can-register) register check; exit 0 ;;
esac
[[ -x $loader ]] || skip "wine32 is not installed ($loader missing)"
if ! out=$(timeout 60 "$loader" --version 2>&1); then
  [[ -e $binfmt/status ]] || skip "the kernel runs no i386 program and binfmt_misc is not mounted: $out"
  grep -lqs "qemu-i386" "$binfmt"/* ||
    skip "the kernel runs no i386 program and no qemu-i386 is registered in binfmt_misc: $out"
  skip "the 32-bit Wine loader fails under qemu-user: $out"
fi

# Booting a prefix is where Wine under qemu-user fails: qemu-user 7.2 takes MAP_FIXED_NOREPLACE
# for a hint, so Wine's address-space reservation goes on in 64 KiB steps and the shared user
# data page cannot be placed at its fixed address.
limit=${NPQ_WINE32_BOOT_TIMEOUT:-90}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/npq-wine32-probe.XXXXXX") || exit 2
WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=err+all timeout -k 10 "$limit" "$loader" wineboot -i >"$prefix.log" 2>&1
rc=$?
WINEPREFIX=$prefix timeout 20 "$(dirname "$loader")/wineserver" -k >/dev/null 2>&1
rm -rf "$prefix"
reason=$(grep -m1 -E "^err:|wine: " "$prefix.log")
rm -f "$prefix.log"
((rc == 124 || rc == 137)) && skip "32-bit Wine did not boot a win32 prefix in $limit s${reason:+ ($reason)}"
((rc == 0)) || skip "32-bit Wine failed to boot a win32 prefix (status $rc)${reason:+: $reason}"
exit 0
