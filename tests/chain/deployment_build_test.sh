#!/usr/bin/env bash
# Builds the module from another deployment folder: it must carry that folder's documents and
# retired-certificate tables, not the sample's; and a broken folder must stop the build with the
# checker's message.
#
# usage: deployment_build_test.sh SOURCE_DIR WORK_DIR CXX_COMPILER C_COMPILER
set -euo pipefail

src=$1
work=$2/deployment-build-test
cxx=$3
cc=$4
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Another deployment: the sample's certificates under other comments and other retired names.
alt=$work/alt
cp -r "$src/deployment/sample" "$alt"
sed -i 's/of the sample deployment/of the alternative deployment/' "$alt"/chain-*.xml
sed -i 's/Retired RSA CA B1/Alternative Retired CA B1/' "$alt/retired-rsa.tsv"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_COMPILER="$cc" "${launcher[@]}" -DNPQ_TESTS=OFF -DNPQ_BENCH=OFF -DNPQ_BROWSER=OFF \
    -DNPQ_DEPLOYMENT_DIR="$alt" >/dev/null
cmake --build "$work/build" --target npQuarvex >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
module=$work/build/plugin/libnpQuarvex.so

# Resources are the files' bytes; table texts are UTF-16.
has() { python3 -c 'import sys; sys.exit(0 if sys.argv[2].encode(sys.argv[3]) in open(sys.argv[1],"rb").read() else 1)' "$module" "$1" "$2"; }
has "Test certificate chain of the alternative deployment" utf-8 || fail "the test document is not the folder's"
has "Operational certificate chain of the alternative deployment" utf-8 || fail "the operational document is not the folder's"
has "of the sample deployment" utf-8 && fail "the module still carries the sample's documents"
has "Alternative Retired CA B1" utf-16-le || fail "the RSA table is not the folder's"
has "Retired RSA CA B1" utf-16-le && fail "the module still carries the sample's RSA table"

# A broken folder: an EntryPoint that is not the thumbprint of its certificate.
broken=$work/broken
cp -r "$alt" "$broken"
sed -i '0,/<EntryPoint>[0-9A-F]*</s//<EntryPoint>0000000000000000000000000000000000000000</' "$broken/chain-test.xml"
cmake -S "$src" -B "$work/build" -DNPQ_DEPLOYMENT_DIR="$broken" >/dev/null
if cmake --build "$work/build" --target npQuarvex >"$work/broken.log" 2>&1; then
    fail "a broken deployment built"
fi
grep -q 'deployment: .*chain-test.xml: Certificate 1: EntryPoint 0000000000000000000000000000000000000000 is not the SHA-1' \
    "$work/broken.log" || fail "the build did not say what is broken: $(grep deployment "$work/broken.log")"

# An allow-list line the module's parser refuses stops the build too, named by file and line.
cp "$alt/chain-test.xml" "$broken/chain-test.xml"
printf 'https://ebank.bank.example\nhttps://ebank.bank.example/login\n' >"$broken/allowed-origins.txt"
cmake -S "$src" -B "$work/build" -DNPQ_DEPLOYMENT_DIR="$broken" >/dev/null
if cmake --build "$work/build" --target npQuarvex >"$work/origins.log" 2>&1; then
    fail "a deployment with a malformed allowed origin built"
fi
grep -q "deployment: $broken/allowed-origins.txt:2: 'https://ebank.bank.example/login' is not an allowed-origin entry" \
    "$work/origins.log" || fail "the build did not name the bad origin: $(grep deployment "$work/origins.log")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "deployment builds: all checks passed"
