#!/usr/bin/env bash
# pe_check.sh DLL MANIFEST: checks the 32-bit Windows module as a browser and an installer see it.
# PE32 for i386; exactly the five entry points at their ordinals; imports from system DLLs only;
# the resources equal the module's sources and carry the plug-in's registration
# (pe_resources.py, MANIFEST as the build lists the resources); no debug information (the shipped
# module is stripped, its debug file kept beside it).
set -uo pipefail
dll=$1
manifest=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
here=$(cd "$(dirname "$0")" && pwd)

status=0
fail() {
  echo "pe_check: $*" >&2
  status=1
}

headers=$("$objdump" -p "$dll") || { echo "pe_check: $objdump cannot read $dll" >&2; exit 1; }

grep -q "file format pei-i386" <<<"$headers" || fail "not an i386 image"
grep -qE "^Magic[[:space:]]+010b[[:space:]]+\(PE32\)" <<<"$headers" || fail "not PE32"

# The name table lists "[index] name"; the ordinal is the index plus the table's base.
base=$(sed -nE 's/^Export Address Table -- Ordinal Base ([0-9]+).*/\1/p' <<<"$headers")
exports=$(awk -v base="${base:-0}" '
  /^\[Ordinal\/Name Pointer\] Table/ { inTable = 1; next }
  inTable && /^[[:space:]]*$/ { inTable = 0 }
  inTable && match($0, /\[ *[0-9]+\]/) {
    index_ = substr($0, RSTART + 1, RLENGTH - 2) + 0
    print $NF " " index_ + base
  }' <<<"$headers" | sort)
expected=$(sort <<'LIST'
NP_GetEntryPoints 1
NP_Initialize 2
NP_Shutdown 3
NP_GetMIMEDescription 4
NP_Install 5
LIST
)
if [[ "$exports" != "$expected" ]]; then
  fail "exports differ (name ordinal):"
  diff <(echo "$expected") <(echo "$exports") | sed -n 's/^[<>]/  &/p' >&2
fi

debug=$("$objdump" -h "$dll" | awk '$2 ~ /^\.debug_/ { print $2 }' | tr '\n' ' ')
[[ -z "$debug" ]] || fail "carries debug information: ${debug% }"

allowed=" KERNEL32.DLL ADVAPI32.DLL CRYPT32.DLL USER32.DLL GDI32.DLL OLE32.DLL OLEAUT32.DLL MSVCRT.DLL \
COMCTL32.DLL GDIPLUS.DLL SHLWAPI.DLL CRYPTUI.DLL UXTHEME.DLL WS2_32.DLL "
while read -r name; do
  [[ "$allowed" == *" ${name^^} "* ]] || fail "imports from $name, which is not a system DLL"
done < <(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers")

python3 "$here/pe_resources.py" "$dll" "$manifest" | sed 's/^/pe_check: /' >&2
[[ ${PIPESTATUS[0]} -eq 0 ]] || status=1

[[ $status -eq 0 ]] && echo "pe_check: $dll passes"
exit $status
