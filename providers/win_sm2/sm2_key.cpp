/*
 * Reads an SM2 private key from a PKCS#8 DER blob and signs with it through libgcrypt. FromPkcs8
 * walks the DER down to the private scalar, left-pads it to the coordinate size, and asks
 * libgcrypt for the matching public point, keeping its x and y. IdentityValue hashes those
 * coordinates with SM3. Sign rebuilds a libgcrypt key expression from the stored scalar on every
 * call. Creating a key or an Sm3 first goes through InitializeGcrypt, whose one-time setup must
 * come before any other library use. The small deleter types release each libgcrypt object on
 * every early return.
 */
#include "providers/win_sm2/sm2_key.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "pal/der_reader.h"

namespace npq::winsm2 {
namespace {

namespace der = pal::der;

constexpr char kEcPublicKey[] = "1.2.840.10045.2.1";
constexpr char kSm2Curve[] = "1.2.156.10197.1.301";

struct SexpRelease {
    void operator()(gcry_sexp* s) const { gcry_sexp_release(s); }
};
struct MpiRelease {
    void operator()(gcry_mpi* m) const { gcry_mpi_release(m); }
};
struct CtxRelease {
    void operator()(gcry_context* c) const { gcry_ctx_release(c); }
};
using SexpPtr = std::unique_ptr<gcry_sexp, SexpRelease>;
using MpiPtr = std::unique_ptr<gcry_mpi, MpiRelease>;
using CtxPtr = std::unique_ptr<gcry_context, CtxRelease>;

// A non-negative number as exactly out.size() big-endian bytes; false when it does not fit.
bool ToFixed(gcry_mpi_t value, BYTE* out, std::size_t outSize) {
    // 128 bytes covers both the 65-byte point and the 32-byte signature halves. A value too large
    // for the buffer makes gcry_mpi_print fail, and the function then returns false.
    unsigned char buffer[128];
    size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer, sizeof(buffer), &written, value) != 0 || written > outSize)
        return false;
    // Leading zeros fill the bytes the value does not use: 0x0102 written into four bytes gives 00
    // 00 01 02.
    std::memset(out, 0, outSize - written);
    std::memcpy(out + outSize - written, buffer, written);
    return true;
}

SexpPtr PrivateKeySexp(const npq::soft::SecretBytes& d) {
    gcry_sexp_t key = nullptr;
    // d goes in as raw big-endian bytes, because %b takes a length followed by a pointer.
    if (gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve sm2p256v1)(d %b)))", static_cast<int>(d.size()),
                        d.data()) != 0)
        return nullptr;
    return SexpPtr(key);
}

// The private scalar of PrivateKeyInfo { 0, { algorithm, curve }, OCTET STRING ECPrivateKey { 1, d, ... } }.
bool ReadPrivateScalar(const BYTE* pkcs8, std::size_t size, der::Element* d) {
    der::Element info, version, algorithm, oid, curve, wrapped, ecKey, ecVersion;
    if (!der::ReadWhole(pkcs8, size, der::kSequence, &info)) return false;
    der::Reader fields(info);
    // The version integer is read, but its value is never checked.
    if (!fields.Read(der::kInteger, &version) || !fields.Read(der::kSequence, &algorithm) ||
        !fields.Read(der::kOctetString, &wrapped))
        return false;
    der::Reader alg(algorithm);
    if (!alg.Read(der::kOid, &oid) || !alg.Read(der::kOid, &curve)) return false;
    // The algorithm OID may be either id-ecPublicKey or the SM2 OID itself, but the curve
    // parameter must be the SM2 curve.
    if (!(der::OidEquals(oid, kEcPublicKey) || der::OidEquals(oid, kSm2Curve)) || !der::OidEquals(curve, kSm2Curve))
        return false;
    if (!der::ReadWhole(wrapped.contents, wrapped.size, der::kSequence, &ecKey)) return false;
    der::Reader ec(ecKey);
    // Only the version and the scalar are read, and anything after them in ECPrivateKey is
    // ignored. The scalar must be 1 to kCoordinateSize bytes long so that it fits the padded
    // buffer in FromPkcs8.
    return ec.Read(der::kInteger, &ecVersion) && ec.Read(der::kOctetString, d) && d->size > 0 &&
           d->size <= npq::sm2::kCoordinateSize;
}

}  // namespace

bool InitializeGcrypt() {
    static std::once_flag once;
    static bool ready = false;
    // call_once makes concurrent first callers wait for a single setup, and later calls only
    // return the stored result. A failed version check therefore stays failed for the rest of the
    // process.
    std::call_once(once, [] {
        // 1.9 is the first with SM2 signatures.
        ready = gcry_check_version("1.9.0") != nullptr;
        if (!ready) return;
        // Secure memory is turned off, then initialization is marked finished. Both steps run only
        // after the version check, which libgcrypt requires to come first.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
    return ready;
}

std::unique_ptr<Sm3> Sm3::Create() {
    gcry_md_hd_t hd = nullptr;
    // Returns null both when libgcrypt is unusable and when the SM3 handle cannot be opened.
    if (!InitializeGcrypt() || gcry_md_open(&hd, GCRY_MD_SM3, 0) != 0) return nullptr;
    return std::unique_ptr<Sm3>(new Sm3(hd));
}

Sm3::~Sm3() { gcry_md_close(hd_); }

Bytes Sm3::Final() {
    // gcry_md_read returns a pointer into the handle, so the digest is copied out into a Bytes of
    // the SM3 digest length.
    const unsigned char* value = gcry_md_read(hd_, GCRY_MD_SM3);
    return Bytes(value, value + gcry_md_get_algo_dlen(GCRY_MD_SM3));
}

std::unique_ptr<Sm2Key> Sm2Key::FromPkcs8(const BYTE* der, std::size_t size) {
    der::Element d;
    if (!InitializeGcrypt() || !der || !ReadPrivateScalar(der, size, &d)) return nullptr;
    std::unique_ptr<Sm2Key> key(new Sm2Key);
    key->d_.Resize(npq::sm2::kCoordinateSize);
    // A shorter scalar is placed at the end of the buffer: a 31-byte d leaves d_[0] zero, so its
    // big-endian value is unchanged.
    std::memcpy(key->d_.data() + key->d_.size() - d.size, d.contents, d.size);
    // The public point from the scalar, so that a key without its optional public half works too.
    SexpPtr sexp = PrivateKeySexp(key->d_);
    gcry_ctx_t raw = nullptr;
    if (!sexp || gcry_mpi_ec_new(&raw, sexp.get(), nullptr) != 0) return nullptr;
    CtxPtr ctx(raw);
    MpiPtr q(gcry_mpi_ec_get_mpi("q", ctx.get(), 1));
    BYTE point[1 + 2 * npq::sm2::kCoordinateSize];
    // The point must be the uncompressed 65-byte form 04 || x || y. A shorter encoding would be
    // left-padded by ToFixed, leave point[0] zero, and be refused.
    if (!q || !ToFixed(q.get(), point, sizeof(point)) || point[0] != 0x04) return nullptr;
    std::memcpy(key->x_.data(), point + 1, key->x_.size());
    std::memcpy(key->y_.data(), point + 1 + key->x_.size(), key->y_.size());
    return key;
}

Bytes Sm2Key::IdentityValue() const {
    // Z is SM3 over the bytes that IdentityInput builds from the public coordinates. An empty
    // result here means only that SM3 could not be opened.
    auto sm3 = Sm3::Create();
    if (!sm3) return {};
    const std::vector<std::uint8_t> input = npq::sm2::IdentityInput(x_.data(), y_.data());
    sm3->Update(input.data(), input.size());
    return sm3->Final();
}

DWORD Sm2Key::Sign(const Bytes& digest, Bytes* signature) const {
    constexpr std::size_t kHalf = npq::sm2::kCoordinateSize;
    // The key expression is rebuilt from d_ for each signature, so no libgcrypt key object
    // outlives the call.
    SexpPtr key = PrivateKeySexp(d_);
    gcry_sexp_t data = nullptr;
    if (!key || gcry_sexp_build(&data, nullptr, "(data(flags sm2)(value %b))", static_cast<int>(digest.size()),
                                digest.data()) != 0)
        return static_cast<DWORD>(NTE_FAIL);
    SexpPtr dataSexp(data);
    gcry_sexp_t sig = nullptr;
    if (gcry_pk_sign(&sig, dataSexp.get(), key.get()) != 0) return static_cast<DWORD>(NTE_FAIL);
    SexpPtr sigSexp(sig);
    // The signature is built in a local buffer and moved into *signature only after both halves
    // succeed, so any failure leaves the caller's bytes untouched.
    Bytes raw(2 * kHalf);
    const char* names[] = {"r", "s"};
    for (std::size_t i = 0; i < 2; ++i) {
        SexpPtr token(gcry_sexp_find_token(sigSexp.get(), names[i], 0));
        // Element 1 of each (r ...) or (s ...) list is the number, which is read as unsigned.
        MpiPtr value(token ? gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG) : nullptr);
        if (!value || !ToFixed(value.get(), raw.data() + i * kHalf, kHalf)) return static_cast<DWORD>(NTE_FAIL);
        // Each half is reversed after padding, turning big-endian into least significant byte
        // first. r fills bytes 0 to 31 and s fills bytes 32 to 63.
        std::reverse(raw.begin() + static_cast<std::ptrdiff_t>(i * kHalf),
                     raw.begin() + static_cast<std::ptrdiff_t>((i + 1) * kHalf));
    }
    *signature = std::move(raw);
    return ERROR_SUCCESS;
}

}  // namespace npq::winsm2
