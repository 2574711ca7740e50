#!/usr/bin/env python3
"""Makes the sample deployment (deployment/sample) and the retired certificates the chain tests
plant (tests/chain/data/retired), with the openssl command.

Run once; its output is committed. Keys are kept in scripts/deployment-sample/keys and made only
when missing, so a rerun signs the same keys again.

  deployment/sample/chain-operational.xml   3 RSA roots, a bundle of 10 (the 3 roots, 7 CAs)
  deployment/sample/chain-test.xml          3 RSA roots, a bundle of 8 (the 3 roots, 5 CAs)
  deployment/sample/retired-rsa.tsv         9 rows: int, root, int, root, int, root, int, int, root
  deployment/sample/retired-sm2.tsv         8 rows: int, int, root, int, root, int, int, root
  tests/chain/data/retired/*.pem            the retired certificates the rows name, and decoys:
                                            same names as a retired CA with another serial

usage: scripts/make-deployment-sample.py
"""
import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYS = os.path.join(ROOT, "scripts", "deployment-sample", "keys")
OUT = os.path.join(ROOT, "deployment", "sample")
RETIRED = os.path.join(ROOT, "tests", "chain", "data", "retired")
ROOT_PATH = r"SOFTWARE\Microsoft\SystemCertificates\ROOT\Certificates"
DAYS = "7300"


def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if r.returncode != 0:
        sys.exit("openssl %s failed:\n%s" % (" ".join(args), r.stderr.decode()))
    return r.stdout


def key(name, sm2=False):
    path = os.path.join(KEYS, name + ".key")
    if not os.path.exists(path):
        if sm2:
            openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out", path)
        else:
            openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path)
    return path


EXT = """[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""


def subject_arg(dn):
    # "CN=x, O=y, C=z" (last-encoded first) to openssl's "/C=z/O=y/CN=x".
    return "/" + "/".join(reversed(dn.split(", ")))


def make_cert(name, dn, serial, issuer=None, sm2=False):
    """Returns the DER of a CA certificate; issuer is (cert pem path, key path) or None."""
    k = key(name, sm2)
    digest = "-sm3" if sm2 else "-sha256"
    with tempfile.TemporaryDirectory() as tmp:
        ext = os.path.join(tmp, "ext.cnf")
        with open(ext, "w") as f:
            f.write(EXT)
        csr = os.path.join(tmp, "req.csr")
        openssl("req", "-new", "-key", k, "-subj", subject_arg(dn), "-utf8", "-out", csr)
        args = ["x509", "-req", "-in", csr, "-days", DAYS, digest, "-set_serial", "0x" + serial,
                "-extfile", ext, "-extensions", "ca", "-outform", "DER"]
        if issuer:
            args += ["-CA", issuer[0], "-CAkey", issuer[1]]
        else:
            args += ["-signkey", k]
        return openssl(*args)


def pem(der):
    return openssl("x509", "-inform", "DER", "-outform", "PEM", data=der)


def write_pem(der, path):
    with open(path, "wb") as f:
        f.write(pem(der))


# --- minimal DER reading, enough for the property records ---

def der_item(buf, at):
    tag = buf[at]
    n = buf[at + 1]
    at2 = at + 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(buf[at2:at2 + count], "big")
        at2 += count
    return tag, at2, at2 + n  # tag, content start, end


def children(buf, start, end):
    out = []
    while start < end:
        tag, cs, ce = der_item(buf, start)
        out.append((tag, start, cs, ce))
        start = ce
    return out


def blob(der):
    """The seven property records of a store entry, in their order."""
    _, cs, ce = der_item(der, 0)
    tbs_tag, tbs_start, tbs_cs, tbs_ce = children(der, cs, ce)[0]
    fields = children(der, tbs_cs, tbs_ce)
    if fields[0][0] == 0xA0:  # version
        fields = fields[1:]
    spki = fields[5]
    spki_parts = children(der, spki[2], spki[3])
    bits = spki_parts[1]
    public_key = der[bits[2] + 1:bits[3]]  # BIT STRING content without the unused-bits byte
    key_bits = int(openssl("x509", "-inform", "DER", "-noout", "-text", data=der)
                   .decode().split("Public-Key: (")[1].split(" bit")[0])
    records = [
        (92, struct.pack("<I", key_bits)),
        (3, hashlib.sha1(der).digest()),
        (25, hashlib.md5(public_key).digest()),
        (20, hashlib.sha1(public_key).digest()),
        (15, hashlib.sha256(der[tbs_start:tbs_ce]).digest()),
        (4, hashlib.md5(der).digest()),
        (32, der),
    ]
    return b"".join(struct.pack("<III", pid, 1, len(v)) + v for pid, v in records)


def b64_lines(data):
    text = base64.b64encode(data).decode()
    return [text[i:i + 76] for i in range(0, len(text), 76)]


def p7b(ders):
    with tempfile.TemporaryDirectory() as tmp:
        args = ["crl2pkcs7", "-nocrl", "-outform", "DER"]
        for i, der in enumerate(ders):
            path = os.path.join(tmp, "%d.pem" % i)
            write_pem(der, path)
            args += ["-certfile", path]
        return openssl(*args)


def thumb(der):
    return hashlib.sha1(der).hexdigest().upper()


def hierarchy(prefix, label, roots, cas_per_root, first_serial):
    """Makes roots and the CAs under them; returns (roots [(dn, serial, der)], cas [same])."""
    made_roots, made_cas = [], []
    serial = first_serial
    with tempfile.TemporaryDirectory() as tmp:
        for r in range(roots):
            dn = "CN=Sample %s Root CA %d, O=Sample Bank, C=CN" % (label, r + 1)
            s = "%08X" % serial
            serial += 1
            der = make_cert("%s-root%d" % (prefix, r + 1), dn, s)
            made_roots.append((dn, s, der))
            root_pem = os.path.join(tmp, "root%d.pem" % r)
            write_pem(der, root_pem)
            for c in range(cas_per_root[r]):
                cdn = "CN=Sample %s CA %d-%d, O=Sample Bank, C=CN" % (label, r + 1, c + 1)
                cs = "%08X" % serial
                serial += 1
                cder = make_cert("%s-ca%d-%d" % (prefix, r + 1, c + 1), cdn, cs,
                                 (root_pem, key("%s-root%d" % (prefix, r + 1))))
                made_cas.append((cdn, cs, cder))
    return made_roots, made_cas


def document(path, title, roots, bundle):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- %s certificate chain of the sample deployment -->" % title,
             "<!-- made by scripts/make-deployment-sample.py; replace for a real deployment -->",
             "<root>", "  <RootCACertificate>"]
    for dn, serial, der in roots:
        lines.append('    <Certificate SerialNum="%s" SubjectDN="%s">' % (serial, dn))
        lines.append("      <ImportPath>%s</ImportPath>" % ROOT_PATH)
        lines.append("      <EntryPoint>%s</EntryPoint>" % thumb(der))
        lines.append("      <Content>")
        lines += b64_lines(blob(der))
        lines.append("      </Content>")
        lines.append("    </Certificate>")
    lines += ["  </RootCACertificate>", "  <P7bContent>"]
    lines += b64_lines(p7b(bundle))
    lines += ["  </P7bContent>", "</root>"]
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())


def retired_table(path, title, prefix, label, groups, first_serial, sm2, extra_rows=()):
    """groups: CAs per retired root, in table order. Writes the rows and the certificates."""
    rows = ["# Retired %s certificates of the sample deployment (made by" % title,
            "# scripts/make-deployment-sample.py). Columns: intermediate, issuer, serial, subject",
            "# or root, name, SHA-1 thumbprint, serial."]
    serial = first_serial
    group_index = 0
    with tempfile.TemporaryDirectory() as tmp:
        for g, count in enumerate(groups):
            name = "CN=Retired %s Root %s, O=Sample Bank, C=CN" % (label, chr(ord("A") + g))
            rs = "%08X" % serial
            serial += 1
            rder = make_cert("%s-root%s" % (prefix, chr(ord("a") + g)), name, rs, sm2=sm2)
            write_pem(rder, os.path.join(RETIRED, "%s-root-%s.pem" % (prefix, chr(ord("a") + g))))
            root_pem = os.path.join(tmp, "root.pem")
            write_pem(rder, root_pem)
            rkey = key("%s-root%s" % (prefix, chr(ord("a") + g)), sm2)
            for c in range(count):
                extra = extra_rows[group_index] if group_index < len(extra_rows) else None
                group_index += 1
                if extra:  # a row naming a certificate of a current chain
                    rows.append("intermediate\t%s\t%s\t%s" % extra)
                    continue
                cname = "CN=Retired %s CA %s%d, O=Sample Bank, C=CN" % (label, chr(ord("A") + g), c + 1)
                # 10 digits for the first CA of each group, 8 for the others.
                cs = ("%010X" if c == 0 else "%08X") % serial
                serial += 1
                base = "%s-ca-%s%d" % (prefix, chr(ord("a") + g), c + 1)
                cder = make_cert(base, cname, cs, (root_pem, rkey), sm2=sm2)
                write_pem(cder, os.path.join(RETIRED, base + ".pem"))
                rows.append("intermediate\t%s\t%s\t%s" % (name, cs.lower() if c == 1 else cs, cname))
                if g == 0 and c == 0:
                    # Same names, another serial: must survive the removal.
                    dder = make_cert(base + "-decoy", cname, "%010X" % (serial + 0x1000),
                                     (root_pem, rkey), sm2=sm2)
                    write_pem(dder, os.path.join(RETIRED, base + "-decoy.pem"))
            rows.append("root\t%s\t%s\t%s" % (name, thumb(rder), rs))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")


def main():
    os.makedirs(KEYS, exist_ok=True)
    os.makedirs(OUT, exist_ok=True)
    os.makedirs(RETIRED, exist_ok=True)
    op_roots, op_cas = hierarchy("op", "Operational", 3, [3, 2, 2], 0x10000001)
    test_roots, test_cas = hierarchy("test", "Test", 3, [2, 2, 1], 0x20000001)
    # Bundles: the roots and their CAs, interleaved as an issuer would list them.
    document(os.path.join(OUT, "chain-operational.xml"), "Operational", op_roots,
             [r[2] for r in op_roots] + [c[2] for c in op_cas])
    document(os.path.join(OUT, "chain-test.xml"), "Test", test_roots,
             [r[2] for r in test_roots] + [c[2] for c in test_cas])
    # The first RSA row retires a CA that the operational chain still carries: it is removed
    # and then imported again.
    current = op_cas[0]
    issuer = op_roots[0][0]
    retired_table(os.path.join(OUT, "retired-rsa.tsv"), "RSA", "rsa", "RSA", [1, 1, 1, 2], 0x30000001,
                  False, extra_rows=[(issuer, current[1], current[0])])
    retired_table(os.path.join(OUT, "retired-sm2.tsv"), "SM2", "sm2", "SM2", [2, 1, 2], 0x40000001, True)


if __name__ == "__main__":
    main()
