#!/usr/bin/env python3
"""Checks native messaging manifests: the host's name, the host path, and only the extension's ids.

usage: check_manifests.py SOURCE_DIR HOST_PATH CHROMIUM_MANIFEST... --firefox FIREFOX_MANIFEST...

The Chromium id is computed from the key in SOURCE_DIR/extension/manifest.json when the
extension is there (the first 32 hex digits of the SHA-256 of the key, written with a-p).
"""
import base64
import hashlib
import json
import os
import sys

source_dir, host_path, *rest = sys.argv[1:]
split = rest.index("--firefox")
chromium, firefox = rest[:split], rest[split + 1:]
failures = []


def expect(condition, why):
    if not condition:
        failures.append(why)


def chromium_id():
    extension = os.path.join(source_dir, "extension", "manifest.json")
    if not os.path.exists(extension):
        return None
    with open(extension) as f:
        key = json.loads(f.read().replace("@PROJECT_VERSION@", "0"))["key"]
    digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def read(path):
    with open(path) as f:
        manifest = json.load(f)
    expect(manifest.get("name") == "org.npquarvex.agent", "%s: name %r" % (path, manifest.get("name")))
    expect(manifest.get("path") == host_path, "%s: path %r" % (path, manifest.get("path")))
    expect(manifest.get("type") == "stdio", "%s: type %r" % (path, manifest.get("type")))
    return manifest


expected_id = chromium_id()
for path in chromium:
    manifest = read(path)
    origins = manifest.get("allowed_origins", [])
    expect(len(origins) == 1 and origins[0].startswith("chrome-extension://") and origins[0].endswith("/"),
           "%s: allowed_origins %r" % (path, origins))
    if expected_id:
        expect(origins == ["chrome-extension://%s/" % expected_id],
               "%s: allowed_origins %r, the extension's key gives %s" % (path, origins, expected_id))
    expect("allowed_extensions" not in manifest, "%s: names Firefox extensions" % path)
for path in firefox:
    manifest = read(path)
    expect(manifest.get("allowed_extensions") == ["agent@npquarvex.org"],
           "%s: allowed_extensions %r" % (path, manifest.get("allowed_extensions")))
    expect("allowed_origins" not in manifest, "%s: names Chromium origins" % path)

for failure in failures:
    print("FAIL " + failure)
sys.exit(1 if failures else 0)
