#!/usr/bin/env python3
"""Reads the resources of a PE file and compares them with the module's resource sources.

pe_resources.py DLL MANIFEST
  MANIFEST is the list the build makes of the module's resources (KIND|TYPE|ID|LANGUAGE|PATH, see
  resources/cmake/resource_sources.cmake). Every listed resource must be in the DLL with the same
  content: string tables string by string, version records key by key, files byte for byte;
  the DLL must hold no other resource. Whatever the sources say, the version record that
  registers the plug-in must be there in English and Chinese with the values below. Prints one
  line per difference and exits 1 if any.
"""
import struct
import sys

RT_STRING, RT_VERSION = 6, 16
REGISTRATION_LANGUAGES = (1033, 2052)
REGISTRATION = {
    "\\VS_FIXEDFILEINFO\\FileVersion": "3.4.0.1",
    "\\VS_FIXEDFILEINFO\\ProductVersion": "3.4.0.1",
    "\\VarFileInfo\\Translation": "040904e4",
    "\\StringFileInfo\\040904e4\\MIMEType": "application/npQuarvex.Tolmera.x86",
    "\\StringFileInfo\\040904e4\\FileExtents": "*",
    "\\StringFileInfo\\040904e4\\FileOpenName": "npQuarvex.Tolmera.x86",
    "\\StringFileInfo\\040904e4\\ProductName": "npQuarvex.Tolmera.x86",
    "\\StringFileInfo\\040904e4\\InternalName": "npQuarvex.Tolmera.x86.dll",
    "\\StringFileInfo\\040904e4\\OriginalFilename": "npQuarvex.Tolmera.x86.dll",
    "\\StringFileInfo\\040904e4\\FileVersion": "3.4.0.1",
    "\\StringFileInfo\\040904e4\\ProductVersion": "3.4.0.1",
}
STRING_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}


def resources(pe):
    """{(type, name, language): bytes}; type and name are numbers or upper-case texts."""
    (lfanew,) = struct.unpack_from("<I", pe, 0x3C)
    if pe[lfanew:lfanew + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<2xH12xH", pe, lfanew + 4)
    optional = lfanew + 24
    magic = struct.unpack_from("<H", pe, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", pe, directories + 2 * 8)
    table = [struct.unpack_from("<8xIIII", pe, optional + optional_size + 40 * i) for i in range(sections)]

    def offset(rva):
        for virtual_size, address, raw_size, raw in table:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    found = {}
    if not rsrc_rva:
        return found
    base = offset(rsrc_rva)

    def walk(at, path):
        named, numbered = struct.unpack_from("<12xHH", pe, base + at)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", pe, base + at + 16 + 8 * i)
            if name & 0x80000000:
                (length,) = struct.unpack_from("<H", pe, base + (name & 0x7FFFFFFF))
                start = base + (name & 0x7FFFFFFF) + 2
                name = pe[start:start + 2 * length].decode("utf-16-le").upper()
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + (name,))
            else:
                data_rva, size = struct.unpack_from("<II", pe, base + target)
                found[path + (name,)] = bytes(pe[offset(data_rva):offset(data_rva) + size])

    walk(0, ())
    return found


def string_table(blocks):
    """{id: text} of the RT_STRING blocks {block number: bytes} of one language."""
    strings = {}
    for block, data in blocks.items():
        at = 0
        for i in range(16):
            (length,) = struct.unpack_from("<H", data, at)
            at += 2
            if length:
                strings[(block - 1) * 16 + i] = data[at:at + 2 * length].decode("utf-16-le")
            at += 2 * length
    return strings


def version_record(data):
    """{key path: text} of a VS_VERSIONINFO, keyed as resources/version/version.txt is."""
    record = {}

    def node(at, prefix):
        """Reads the node at `at` whose key path starts with prefix (None for the root)."""
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        if prefix is None:
            signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, value)
            if signature != 0xFEEF04BD:
                raise ValueError("version record without its fixed part")
            for name, ms, ls in (("FileVersion", file_ms, file_ls), ("ProductVersion", product_ms, product_ls)):
                record["\\VS_FIXEDFILEINFO\\" + name] = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            path = ""
        elif prefix == "\\VarFileInfo" and key == "Translation":
            language, code_page = struct.unpack_from("<HH", data, value)
            record[prefix + "\\" + key] = f"{language:04x}{code_page:04x}"
            return end
        elif prefix.startswith("\\StringFileInfo\\"):
            text = data[value:value + 2 * value_length].decode("utf-16-le")
            record[prefix + "\\" + key] = text.split("\0", 1)[0]
            return end
        else:
            path = prefix + "\\" + key
        at = (value + value_length * (2 if kind == 1 else 1) + 3) & ~3
        while at < end:
            at = (node(at, path) + 3) & ~3
        return end

    node(0, None)
    return record


def read_text_entries(path):
    """The (key, text) lines of a STRINGS or VERSION source file."""
    entries = []
    with open(path, encoding="utf-8") as source:
        for line in source.read().replace("\r", "").split("\n"):
            if line and not line.startswith("#"):
                key, text = line.split("\t", 1)
                entries.append((key, text))
    return entries


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in STRING_ESCAPES:
            out.append(STRING_ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def check_registration(found):
    problems = []
    for language in REGISTRATION_LANGUAGES:
        data = found.get((RT_VERSION, 1, language))
        record = version_record(data) if data else {}
        for key, value in REGISTRATION.items():
            if record.get(key) != value:
                problems.append(f"registration ({language}) {key}: {record.get(key)!r}, expected {value!r}")
    return problems


def dialog_caption(data):
    """The caption of an extended dialog template without a menu or class."""
    if len(data) < 30 or struct.unpack_from("<HHHH", data, 0)[:2] != (1, 0xFFFF):
        return ""
    if struct.unpack_from("<HH", data, 26) != (0, 0):
        return ""
    end = 30
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    return data[30:end].decode("utf-16-le")


def compare(found, manifest):
    problems = []
    expected_keys = set()
    for line in open(manifest, encoding="utf-8").read().splitlines():
        kind, rtype, rid, language, path = line.split("|", 4)
        language = int(language)
        rtype = int(rtype[1:]) if rtype.startswith("#") else rtype.upper()
        if kind == "STRINGS":
            blocks = {k[1]: v for k, v in found.items() if k[0] == RT_STRING and k[2] == language}
            expected_keys.update((RT_STRING, b, language) for b in blocks)
            actual = string_table(blocks)
            wanted = {int(k): unescape(t) for k, t in read_text_entries(path)}
            for sid in sorted(set(actual) | set(wanted)):
                if actual.get(sid) != wanted.get(sid):
                    problems.append(f"string {sid} ({language}): {actual.get(sid)!r}, expected {wanted.get(sid)!r}")
            continue
        key = (rtype, int(rid), language)
        expected_keys.add(key)
        if key not in found:
            problems.append(f"resource {rtype} {rid} ({language}) is missing")
        elif kind == "VERSION":
            actual = version_record(found[key])
            wanted = dict(read_text_entries(path))
            for name in sorted(set(actual) | set(wanted)):
                if actual.get(name) != wanted.get(name):
                    problems.append(f"version ({language}) {name}: {actual.get(name)!r}, expected {wanted.get(name)!r}")
        elif kind == "DIALOG":
            # DLGTEMPLATEEX: 26 bytes of header, no menu, the default class, then the caption.
            caption = dialog_caption(found[key])
            if "$(" in caption or caption != string_table(
                    {k[1]: v for k, v in found.items() if k[0] == RT_STRING and k[2] == language}).get(210):
                problems.append(f"dialog {rid} ({language}): caption {caption!r} is not its string 210")
        elif found[key] != open(path, "rb").read():
            problems.append(f"resource {rtype} {rid} ({language}) differs from {path}")
    for key in sorted(set(found) - expected_keys, key=str):
        problems.append(f"resource {key[0]} {key[1]} ({key[2]}) is not in the module's sources")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as dll:
        found = resources(dll.read())
    problems = check_registration(found) + compare(found, sys.argv[2])
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
