#!/usr/bin/env python3
"""The built extension keeps the ids administrators and the host's manifests name: the Chromium id
that the manifest's key fixes, the Firefox id, and packed archives holding the unpacked files.

usage: extension_ids.py EXTENSION_DIR ZIP XPI"""
import base64
import hashlib
import json
import sys
import zipfile

CHROMIUM_ID = 'mhbokojgknjljhifapglfeajpfejjmoc'
FIREFOX_ID = 'agent@npquarvex.org'


def chromium_id(key):
    # Chromium's id: the first 16 bytes of SHA-256 over the DER public key, each nibble as 'a'..'p'.
    digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
    return ''.join(chr(ord('a') + int(c, 16)) for c in digest)


def main():
    folder, packed_zip, packed_xpi = sys.argv[1:4]
    with open(f'{folder}/manifest.json', encoding='utf-8') as f:
        manifest = json.load(f)
    failures = []
    if chromium_id(manifest.get('key', '')) != CHROMIUM_ID:
        failures.append(f'Chromium id {chromium_id(manifest.get("key", ""))}, want {CHROMIUM_ID}')
    if manifest.get('browser_specific_settings', {}).get('gecko', {}).get('id') != FIREFOX_ID:
        failures.append(f'Firefox id is not {FIREFOX_ID}')
    if '@' in manifest.get('version', '@'):
        failures.append('the version was not filled in')
    # The content scripts are registered at run time for the allow-list's hosts, not declared.
    if 'content_scripts' in manifest:
        failures.append('content scripts declared for every page')
    files = sorted({'manifest.json', manifest['background']['service_worker'], 'content.js', 'page.js'})
    for archive in (packed_zip, packed_xpi):
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
            if names != files:
                failures.append(f'{archive} holds {names}, want {files}')
            elif any(z.read(name) != open(f'{folder}/{name}', 'rb').read() for name in names):
                failures.append(f'{archive} differs from the unpacked extension')
    for failure in failures:
        print('FAIL', failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
