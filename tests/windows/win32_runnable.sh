#!/bin/bash
# Whether this machine runs 32-bit Windows programs with 32-bit Wine (wine32 from the i386
# architecture): natively where the kernel runs i386 code, else through qemu-user 8 or newer
# registered in binfmt_misc (qemu-user 7.2 takes MAP_FIXED_NOREPLACE for a hint, so Wine's
# address-space reservation fails and no prefix boots).
#
#   win32_runnable.sh             0 when the 32-bit loader runs and no qemu-user older than 8 is
#                                 registered for i386; otherwise the reason on stdout and 1
#   win32_runnable.sh --native    0 when the kernel runs the loader itself (root: registered
#                                 i386 interpreters are switched off for the moment of the check)
#   win32_runnable.sh --register  (root) makes the loader run: where the kernel runs it, switches
#                                 off qemu's i386 entries; elsewhere registers qemu-i386 (8 or
#                                 newer) unless a usable one is registered
set -u
loader=${NPQ_WINE32_LOADER:-/usr/lib/wine/wine}
binfmt=/proc/sys/fs/binfmt_misc

fail() {
  echo "$*"
  exit 1
}

# The enabled binfmt_misc entries for i386 programs (qemu names them qemu-i386, ours npq-qemu-i386).
i386_entries() {
  local entry
  for entry in "$binfmt"/*i386*; do
    [[ -f $entry ]] && head -n1 "$entry" | grep -qx enabled && echo "$entry"
  done
}

# The major version of a qemu-user program (Debian's binfmt wrapper in /usr/libexec/qemu-binfmt
# runs the qemu-i386 on PATH); empty when it says none.
qemu_major() {
  local program=$1
  [[ $program == /usr/libexec/qemu-binfmt/* ]] &&
    program=$(command -v qemu-i386 || command -v qemu-i386-static || echo "$program")
  "$program" --version 2>/dev/null | sed -n '1s/.* version \([0-9]*\)\..*/\1/p'
}

# Fails for a registered qemu-user older than 8.
check_registered_qemu() {
  local entry interpreter major
  while read -r entry; do
    interpreter=$(sed -n 's/^interpreter //p' "$entry")
    major=$(qemu_major "$interpreter")
    [[ -n $major ]] && ((major < 8)) &&
      fail "qemu-user $major ($interpreter, $(basename "$entry") in binfmt_misc) cannot boot 32-bit Wine; scripts/install-deps.sh installs qemu-user from bookworm-backports"
  done < <(i386_entries)
  return 0
}

loader_runs() {
  timeout 60 "$loader" --version >/dev/null 2>&1
}

native() {
  [[ -x $loader ]] || fail "wine32 is not installed ($loader missing)"
  local entries
  mapfile -t entries < <(i386_entries)
  ((${#entries[@]} == 0)) && { loader_runs; return; }
  [[ -w ${entries[0]} ]] || fail "qemu-user is registered for i386: only root can tell whether the kernel runs i386 code"
  local entry rc
  for entry in "${entries[@]}"; do echo 0 >"$entry"; done
  loader_runs
  rc=$?
  for entry in "${entries[@]}"; do echo 1 >"$entry"; done
  return $rc
}

# i386 ELF executables and shared objects (e_type 2 or 3), as qemu's own registration matches them;
# the F flag opens the interpreter at registration, so the entry serves other mount namespaces too.
register() {
  [[ -x $loader ]] || fail "wine32 is not installed ($loader missing)"
  if native; then
    local entry
    while read -r entry; do
      echo 0 >"$entry" && echo "win32_runnable: $(basename "$entry") switched off: this kernel runs i386 code itself"
    done < <(i386_entries)
    return 0
  fi
  [[ -e $binfmt/status ]] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    fail "the kernel runs no i386 program, and binfmt_misc is not mounted and cannot be mounted here"
  if [[ -n $(i386_entries) ]]; then
    check_registered_qemu
    loader_runs && return 0
  fi
  local qemu major
  qemu=$(command -v qemu-i386 || command -v qemu-i386-static) ||
    fail "the kernel runs no i386 program and qemu-user (qemu-i386) is not installed"
  major=$(qemu_major "$qemu")
  [[ -n $major ]] && ((major >= 8)) ||
    fail "$qemu is qemu-user ${major:-of unknown version}, which cannot boot 32-bit Wine; scripts/install-deps.sh installs qemu-user from bookworm-backports"
  [[ -w $binfmt/register ]] || fail "binfmt_misc takes no registration from this user"
  local old
  while read -r old; do echo -1 >"$old"; done < <(i386_entries)
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":npq-qemu-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register" 2>/dev/null ||
    fail "binfmt_misc refused the qemu-i386 registration"
  loader_runs || fail "the 32-bit Wine loader does not run under $qemu"
}

case ${1:-} in
  --native) native; exit ;;
  --register) register; exit ;;
esac
[[ -x $loader ]] || fail "wine32 is not installed ($loader missing); scripts/install-deps.sh installs it"
check_registered_qemu
if ! out=$(timeout 60 "$loader" --version 2>&1); then
  [[ -n $(i386_entries 2>/dev/null) ]] && fail "the 32-bit Wine loader fails under qemu-user: $out"
  fail "the kernel runs no i386 program and no qemu-user is registered for i386 in binfmt_misc; scripts/install-deps.sh registers one"
fi
exit 0
