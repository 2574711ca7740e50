#!/usr/bin/env python3
"""Makes the fixed keys, certificates and expected SignedData files of the signing tests.

The expected RSA files are assembled here, independently of the module: the signature comes from
`openssl dgst -sign` (PKCS #1 v1.5 is deterministic), the DER is written by the small encoder
below. Run from anywhere; existing keys are kept so that the files stay stable.
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


def run(*args):
    subprocess.run(args, check=True, cwd=HERE, stdout=subprocess.PIPE)


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + content


def oid(text):
    arcs = [int(a) for a in text.split(".")]
    out = bytearray()
    for v in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.append(0x80 | (v & 0x7F))
            v >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def read_element(data, pos):
    tag = data[pos]
    length = data[pos + 1]
    start = pos + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def issuer_and_serial(cert):
    _, start, _ = read_element(cert, 0)            # Certificate
    _, tbs, tbs_end = read_element(cert, start)    # TBSCertificate
    pos = tbs
    tag, s, e = read_element(cert, pos)
    if tag == 0xA0:                                # version
        pos = e
        tag, s, e = read_element(cert, pos)
    serial = cert[pos:e]                           # INTEGER, whole
    pos = e
    _, _, e = read_element(cert, pos)              # signature algorithm
    pos = e
    _, _, e = read_element(cert, pos)              # issuer Name
    return cert[pos:e], serial


NULL = b"\x05\x00"
ALGORITHMS = {
    "sha1": ("1.3.14.3.2.26", "1.2.840.113549.1.1.1"),
    "sha256": ("2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"),
}


def rsa_signed_data(alg, attach, message, cert, signature):
    digest_oid, signature_oid = ALGORITHMS[alg]
    issuer, serial = issuer_and_serial(cert)
    digest_alg = tlv(0x30, oid(digest_oid) + NULL)
    inner = oid("1.2.840.113549.1.7.1")
    if attach:
        inner += tlv(0xA0, tlv(0x04, message))
    signer = tlv(0x30, b"\x02\x01\x01" + tlv(0x30, issuer + serial) + digest_alg +
                 tlv(0x30, oid(signature_oid) + NULL) + tlv(0x04, signature))
    signed = tlv(0x30, b"\x02\x01\x01" + tlv(0x31, digest_alg) + tlv(0x30, inner) + tlv(0xA0, cert) +
                 tlv(0x31, signer))
    return tlv(0x30, oid("1.2.840.113549.1.7.2") + tlv(0xA0, signed))


def main():
    if not os.path.exists(path("rsa_key.pem")):
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "rsa_key.pem")
    run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", "rsa_key.pem", "-outform", "DER", "-out", "rsa_key.p8.der")
    if not os.path.exists(path("rsa_cert.der")):
        # A serial whose first octet needs a sign octet in front of it.
        run("openssl", "req", "-x509", "-new", "-key", "rsa_key.pem", "-subj", "/C=CN/O=Golden Bank/CN=Golden Signer",
            "-set_serial", "0x80AB12", "-days", "36500", "-sha256", "-addext", "keyUsage=digitalSignature",
            "-outform", "DER", "-out", "rsa_cert.der")
    with open(path("message.bin"), "wb") as f:
        f.write("Golden message for the signing tests. 签名测试的固定消息。\n".encode("utf-8"))
    message = open(path("message.bin"), "rb").read()
    cert = open(path("rsa_cert.der"), "rb").read()
    for alg in ALGORITHMS:
        signature = subprocess.run(["openssl", "dgst", "-" + alg, "-sign", "rsa_key.pem", "-binary", "message.bin"],
                                   check=True, cwd=HERE, stdout=subprocess.PIPE).stdout
        for attach in (True, False):
            name = "rsa_%s_%s.der" % (alg, "attached" if attach else "detached")
            with open(path(name), "wb") as f:
                f.write(rsa_signed_data(alg, attach, message, cert, signature))

    # SM2: a fixed key and certificate, and a message whose signature under a fixed nonce has r
    # beginning 00 00 and s beginning 00 8x (found by sm2_leading_zero_search.cpp).
    if not os.path.exists(path("sm2_key.pem")):
        run("openssl", "genpkey", "-algorithm", "SM2", "-out", "sm2_key.pem")
    run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", "sm2_key.pem", "-outform", "DER", "-out", "sm2_key.p8.der")
    if not os.path.exists(path("sm2_cert.der")):
        run("openssl", "req", "-x509", "-new", "-key", "sm2_key.pem", "-sm3", "-sigopt", "distid:1234567812345678",
            "-subj", "/C=CN/O=Golden Bank/CN=Golden SM2 Signer", "-set_serial", "0x00FF01", "-days", "36500",
            "-addext", "keyUsage=digitalSignature", "-outform", "DER", "-out", "sm2_cert.der")
    if not os.path.exists(path("sm2_leading_zero.txt")):
        subprocess.run(["g++", "-O2", "-o", "/tmp/sm2_leading_zero_search", "sm2_leading_zero_search.cpp", "-lcrypto"],
                       check=True, cwd=HERE)
        out = subprocess.run(["/tmp/sm2_leading_zero_search", "sm2_key.pem"], check=True, cwd=HERE,
                             stdout=subprocess.PIPE).stdout
        with open(path("sm2_leading_zero.txt"), "wb") as f:
            f.write(out)


if __name__ == "__main__":
    main()
