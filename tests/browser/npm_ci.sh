#!/bin/sh
# Installs the browser tests' driver from the committed lock file into the build folder, once per
# lock file: npm ci starts from nothing each time. Never a browser: the tests use Debian's.
# usage: npm_ci.sh SOURCE_DIR NODE_DIR
set -eu
source_dir=$1 node_dir=$2
mkdir -p "$node_dir"
if [ -d "$node_dir/node_modules" ] && cmp -s "$source_dir/package-lock.json" "$node_dir/installed-lock.json"; then
    exit 0
fi
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$node_dir/"
rm -f "$node_dir/installed-lock.json"
(cd "$node_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
cp "$source_dir/package-lock.json" "$node_dir/installed-lock.json"
