// SM2 verification from the published algorithm: 256-bit integers as eight 32-bit limbs (so that
// i686 needs no 128-bit type), the field mod p in Montgomery form, points in Jacobian coordinates.
// Only additions are needed mod n, so n has no Montgomery form.
#include "pal/sm2_verify.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "pal/der_reader.h"
#include "pal/sm3.h"
#include "pal/wincrypt_prov.h"

namespace pal::sm2 {
namespace {

// Least significant limb first.
using U256 = std::array<std::uint32_t, 8>;
constexpr std::size_t kBytes = 32;

U256 FromBytes(const BYTE* be) {
    U256 r{};
    for (std::size_t i = 0; i < kBytes; ++i) r[7 - i / 4] |= std::uint32_t{be[i]} << (24 - 8 * (i % 4));
    return r;
}

void ToBytes(const U256& a, BYTE* be) {
    for (std::size_t i = 0; i < kBytes; ++i) be[i] = static_cast<BYTE>(a[7 - i / 4] >> (24 - 8 * (i % 4)));
}

// The curve sm2p256v1: y^2 = x^3 + ax + b over GF(p), base point G of prime order n, cofactor 1.
U256 Constant(const char* hex) {
    BYTE be[kBytes];
    const auto nibble = [](char c) { return static_cast<BYTE>(c <= '9' ? c - '0' : c - 'A' + 10); };
    for (std::size_t i = 0; i < kBytes; ++i) be[i] = static_cast<BYTE>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return FromBytes(be);
}
const U256 kP = Constant("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
const U256 kA = Constant("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC");
const U256 kB = Constant("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93");
const U256 kN = Constant("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
const U256 kGx = Constant("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
const U256 kGy = Constant("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");

bool IsZero(const U256& a) {
    for (std::uint32_t limb : a)
        if (limb != 0) return false;
    return true;
}

// -1, 0 or 1 as a < b, a == b, a > b.
int Compare(const U256& a, const U256& b) {
    for (int i = 7; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// r = a + b, returning the carry out.
std::uint32_t AddCarry(U256* r, const U256& a, const U256& b) {
    std::uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        carry += std::uint64_t{a[i]} + b[i];
        (*r)[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<std::uint32_t>(carry);
}

// r = a - b, returning the borrow out.
std::uint32_t SubBorrow(U256* r, const U256& a, const U256& b) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t d = std::uint64_t{a[i]} - b[i] - borrow;
        (*r)[i] = static_cast<std::uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
    return static_cast<std::uint32_t>(borrow);
}

// (a + b) mod m for a, b < m.
U256 AddMod(const U256& a, const U256& b, const U256& m) {
    U256 r;
    const std::uint32_t carry = AddCarry(&r, a, b);
    if (carry || Compare(r, m) >= 0) SubBorrow(&r, r, m);
    return r;
}

// (a - b) mod m for a, b < m.
U256 SubMod(const U256& a, const U256& b, const U256& m) {
    U256 r;
    if (SubBorrow(&r, a, b)) AddCarry(&r, r, m);
    return r;
}

bool Bit(const U256& a, int i) { return (a[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1; }

// GF(p) with elements kept as a * 2^256 mod p (Montgomery form), so that a product is reduced by
// word-sized steps instead of a division.
class Field {
public:
    Field() {
        // -p^-1 mod 2^32 by Newton's iteration (each step doubles the correct low bits).
        std::uint32_t inverse = 1;
        for (int i = 0; i < 5; ++i) inverse *= 2 - kP[0] * inverse;
        pInverse_ = 0 - inverse;
        // 2^512 mod p by doubling 1.
        U256 r{1};
        for (int i = 0; i < 512; ++i) r = AddMod(r, r, kP);
        rSquared_ = r;
        one_ = To(U256{1});
    }

    U256 To(const U256& a) const { return Mul(a, rSquared_); }
    U256 From(const U256& a) const { return Mul(a, U256{1}); }
    const U256& One() const { return one_; }

    static U256 Add(const U256& a, const U256& b) { return AddMod(a, b, kP); }
    static U256 Sub(const U256& a, const U256& b) { return SubMod(a, b, kP); }

    // a * b / 2^256 mod p for a, b < p (coarsely integrated operand scanning).
    U256 Mul(const U256& a, const U256& b) const {
        std::uint32_t t[10] = {};
        for (int i = 0; i < 8; ++i) {
            std::uint64_t carry = 0;
            for (int j = 0; j < 8; ++j) {
                const std::uint64_t x = t[j] + std::uint64_t{a[j]} * b[i] + carry;
                t[j] = static_cast<std::uint32_t>(x);
                carry = x >> 32;
            }
            std::uint64_t x = t[8] + carry;
            t[8] = static_cast<std::uint32_t>(x);
            t[9] = static_cast<std::uint32_t>(x >> 32);
            // Adding q * p clears the lowest word, which is then shifted out.
            const std::uint32_t q = t[0] * pInverse_;
            carry = (t[0] + std::uint64_t{q} * kP[0]) >> 32;
            for (int j = 1; j < 8; ++j) {
                x = t[j] + std::uint64_t{q} * kP[j] + carry;
                t[j - 1] = static_cast<std::uint32_t>(x);
                carry = x >> 32;
            }
            x = t[8] + carry;
            t[7] = static_cast<std::uint32_t>(x);
            t[8] = t[9] + static_cast<std::uint32_t>(x >> 32);
        }
        U256 r;
        std::memcpy(r.data(), t, sizeof r);
        if (t[8] != 0 || Compare(r, kP) >= 0) SubBorrow(&r, r, kP);
        return r;
    }
    U256 Square(const U256& a) const { return Mul(a, a); }

    // a^(p-2) = a^-1 for a != 0 (Fermat).
    U256 Invert(const U256& a) const {
        U256 exponent;
        SubBorrow(&exponent, kP, U256{2});
        U256 r = one_;
        for (int i = 255; i >= 0; --i) {
            r = Square(r);
            if (Bit(exponent, i)) r = Mul(r, a);
        }
        return r;
    }

private:
    std::uint32_t pInverse_ = 0;
    U256 rSquared_{};
    U256 one_{};
};

// A point in Jacobian coordinates (x = X / Z^2, y = Y / Z^3), the field elements in Montgomery
// form; Z == 0 is the point at infinity.
struct Point {
    U256 x{}, y{}, z{};
    bool Infinite() const { return IsZero(z); }
};

class Curve {
public:
    Curve() : a_(f_.To(kA)), b_(f_.To(kB)), g_{f_.To(kGx), f_.To(kGy), f_.One()} {}

    const Field& field() const { return f_; }
    const Point& G() const { return g_; }

    // The affine point (x, y), ordinary integers, when it lies on the curve.
    bool FromAffine(const U256& x, const U256& y, Point* out) const {
        if (Compare(x, kP) >= 0 || Compare(y, kP) >= 0) return false;
        const U256 mx = f_.To(x), my = f_.To(y);
        const U256 right = Field::Add(f_.Mul(Field::Add(f_.Square(mx), a_), mx), b_);  // (x^2 + a)x + b
        if (Compare(f_.Square(my), right) != 0) return false;
        *out = {mx, my, f_.One()};
        return true;
    }

    // The affine x of p as an ordinary integer; false at infinity.
    bool AffineX(const Point& p, U256* x) const {
        if (p.Infinite()) return false;
        *x = f_.From(f_.Mul(p.x, f_.Square(f_.Invert(p.z))));
        return true;
    }

    Point Double(const Point& p) const {
        if (p.Infinite() || IsZero(p.y)) return {};
        const U256 xx = f_.Square(p.x), yy = f_.Square(p.y), zz = f_.Square(p.z);
        const U256 s = Times(4, f_.Mul(p.x, yy));                               // 4 X Y^2
        const U256 m = Field::Add(Times(3, xx), f_.Mul(a_, f_.Square(zz)));     // 3 X^2 + a Z^4
        Point r;
        r.x = Field::Sub(f_.Square(m), Times(2, s));                            // M^2 - 2S
        r.y = Field::Sub(f_.Mul(m, Field::Sub(s, r.x)), Times(8, f_.Square(yy)));  // M(S - X3) - 8 Y^4
        r.z = Times(2, f_.Mul(p.y, p.z));
        return r;
    }

    Point Add(const Point& p, const Point& q) const {
        if (p.Infinite()) return q;
        if (q.Infinite()) return p;
        const U256 pzz = f_.Square(p.z), qzz = f_.Square(q.z);
        const U256 u1 = f_.Mul(p.x, qzz), u2 = f_.Mul(q.x, pzz);
        const U256 s1 = f_.Mul(p.y, f_.Mul(q.z, qzz)), s2 = f_.Mul(q.y, f_.Mul(p.z, pzz));
        if (Compare(u1, u2) == 0) return Compare(s1, s2) == 0 ? Double(p) : Point{};  // p == q or p == -q
        const U256 h = Field::Sub(u2, u1), rr = Field::Sub(s2, s1);
        const U256 hh = f_.Square(h), hhh = f_.Mul(h, hh), v = f_.Mul(u1, hh);
        Point r;
        r.x = Field::Sub(Field::Sub(f_.Square(rr), hhh), Times(2, v));              // R^2 - H^3 - 2V
        r.y = Field::Sub(f_.Mul(rr, Field::Sub(v, r.x)), f_.Mul(s1, hhh));          // R(V - X3) - S1 H^3
        r.z = f_.Mul(f_.Mul(p.z, q.z), h);
        return r;
    }

    // [k1]p1 + [k2]p2 by one pass of doublings over both scalars' bits.
    Point TwoMultiples(const U256& k1, const Point& p1, const U256& k2, const Point& p2) const {
        const Point both = Add(p1, p2);
        Point r;
        for (int i = 255; i >= 0; --i) {
            r = Double(r);
            const bool b1 = Bit(k1, i), b2 = Bit(k2, i);
            if (b1 && b2)
                r = Add(r, both);
            else if (b1)
                r = Add(r, p1);
            else if (b2)
                r = Add(r, p2);
        }
        return r;
    }

private:
    static U256 Times(int k, const U256& a) {
        U256 r = a;
        for (int i = 1; i < k; ++i) r = Field::Add(r, a);
        return r;
    }

    Field f_;
    U256 a_, b_;
    Point g_;
};

const Curve& TheCurve() {
    static const Curve curve;
    return curve;
}

bool InRange(const U256& k) { return !IsZero(k) && Compare(k, kN) < 0; }

// k mod n for any 256-bit k (n > 2^255, so one subtraction suffices).
U256 ReduceModN(U256 k) {
    if (Compare(k, kN) >= 0) SubBorrow(&k, k, kN);
    return k;
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), ENTL the identity's length in bits.
Sm3::Digest SignerDigest(const BYTE* publicKey) {
    Sm3 z;
    const BYTE entl[2] = {static_cast<BYTE>(kSignerIdSize * 8 >> 8), static_cast<BYTE>(kSignerIdSize * 8)};
    z.Update(entl, sizeof entl);
    z.Update(kSignerId, kSignerIdSize);
    for (const U256* value : {&kA, &kB, &kGx, &kGy}) {
        BYTE be[kBytes];
        ToBytes(*value, be);
        z.Update(be, sizeof be);
    }
    z.Update(publicKey, 2 * kBytes);
    return z.Final();
}

bool IsSm2KeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
    static constexpr char kEcPublicKey[] = "1.2.840.10045.2.1";
    static constexpr char kSm2[] = "1.2.156.10197.1.301";  // both the curve and the SM2 key algorithm
    const char* algorithm = info.Algorithm.pszObjId;
    if (!algorithm) return false;
    const bool ec = std::strcmp(algorithm, kEcPublicKey) == 0;
    if (!ec && std::strcmp(algorithm, kSm2) != 0) return false;
    const CRYPT_OBJID_BLOB& params = info.Algorithm.Parameters;
    der::Element element;
    if (params.cbData == 0 || !params.pbData) return !ec;  // the SM2 identifier implies its curve
    if (der::ReadWhole(params.pbData, params.cbData, der::kNull, &element)) return !ec && element.size == 0;
    return der::ReadWhole(params.pbData, params.cbData, der::kOid, &element) && der::OidEquals(element, kSm2);
}

}  // namespace

HRESULT VerifyWithPoint(const BYTE* publicKey, const BYTE* data, std::size_t size, const BYTE* signature) {
    const Curve& curve = TheCurve();
    Point key;
    if (!curve.FromAffine(FromBytes(publicKey), FromBytes(publicKey + kBytes), &key)) return NTE_BAD_PUBLIC_KEY;
    const U256 r = FromBytes(signature), s = FromBytes(signature + kBytes);
    if (!InRange(r) || !InRange(s)) return NTE_BAD_SIGNATURE;

    const Sm3::Digest z = SignerDigest(publicKey);
    Sm3 hash;
    hash.Update(z.data(), z.size());
    hash.Update(data, size);
    const Sm3::Digest digest = hash.Final();
    const U256 e = ReduceModN(FromBytes(digest.data()));

    const U256 t = AddMod(r, s, kN);
    if (IsZero(t)) return NTE_BAD_SIGNATURE;
    U256 x1;
    if (!curve.AffineX(curve.TwoMultiples(s, curve.G(), t, key), &x1)) return NTE_BAD_SIGNATURE;
    return Compare(AddMod(e, ReduceModN(x1), kN), r) == 0 ? S_OK : NTE_BAD_SIGNATURE;
}

HRESULT VerifyWithKeyInfo(const CERT_PUBLIC_KEY_INFO& keyInfo, const BYTE* data, std::size_t size,
                          const BYTE* signature, std::size_t signatureSize) {
    const CRYPT_BIT_BLOB& key = keyInfo.PublicKey;
    if (!IsSm2KeyInfo(keyInfo) || key.cbData != 1 + 2 * kBytes || !key.pbData || key.pbData[0] != 0x04 ||
        key.cUnusedBits != 0)
        return NTE_BAD_PUBLIC_KEY;
    if (!signature || signatureSize != 2 * kBytes) return NTE_BAD_SIGNATURE;
    return VerifyWithPoint(key.pbData + 1, data, size, signature);
}

}  // namespace pal::sm2
