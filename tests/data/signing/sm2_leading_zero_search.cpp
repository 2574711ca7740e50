// Finds a message whose SM2 signature under a fixed key and a fixed nonce k has r beginning with
// the octets 00 00 and s beginning with 00 8x, and prints the message and the signature (r || s,
// most significant byte first) in hex. Used once by make_signing_data.py; the result is committed.
//   g++ -O2 -o search sm2_leading_zero_search.cpp -lcrypto && ./search sm2_key.pem
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static std::vector<unsigned char> Bytes32(const BIGNUM* v) {
    std::vector<unsigned char> out(32);
    BN_bn2binpad(v, out.data(), 32);
    return out;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* f = std::fopen(argv[1], "r");
    if (!f) return 2;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key) return 2;
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX* bn = BN_CTX_new();
    BIGNUM *a = BN_new(), *b = BN_new(), *p = BN_new(), *n = BN_new(), *xg = BN_new(), *yg = BN_new();
    EC_GROUP_get_curve(group, p, a, b, bn);
    BN_copy(n, EC_GROUP_get0_order(group));
    EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), xg, yg, bn);
    EC_POINT* pub = EC_POINT_new(group);
    EC_POINT_mul(group, pub, d, nullptr, nullptr, bn);
    BIGNUM *xa = BN_new(), *ya = BN_new();
    EC_POINT_get_affine_coordinates(group, pub, xa, ya, bn);

    // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA)
    const char id[] = "1234567812345678";
    std::vector<unsigned char> zin = {0x00, 0x80};
    zin.insert(zin.end(), id, id + 16);
    for (const BIGNUM* v : {a, b, xg, yg, xa, ya}) {
        auto bytes = Bytes32(v);
        zin.insert(zin.end(), bytes.begin(), bytes.end());
    }
    unsigned char z[32];
    unsigned int zlen = 0;
    EVP_Digest(zin.data(), zin.size(), z, &zlen, EVP_sm3(), nullptr);

    // A fixed nonce: x1 of kG.
    BIGNUM* k = nullptr;
    BN_hex2bn(&k, "5A3C1E0F9B8D7C6B5A4938271615F4E3D2C1B0A99887766554433221100FEDCB");
    EC_POINT* kg = EC_POINT_new(group);
    EC_POINT_mul(group, kg, k, nullptr, nullptr, bn);
    BIGNUM *x1 = BN_new(), *y1 = BN_new();
    EC_POINT_get_affine_coordinates(group, kg, x1, y1, bn);

    BIGNUM *e = BN_new(), *r = BN_new(), *s = BN_new(), *t = BN_new(), *inv = BN_new(), *one = BN_new();
    BN_one(one);
    BN_add(inv, one, d);
    BN_mod_inverse(inv, inv, n, bn);

    EVP_MD_CTX* base = EVP_MD_CTX_new();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(base, EVP_sm3(), nullptr);
    EVP_DigestUpdate(base, z, 32);
    const std::string prefix = "npQuarvex SM2 minimal INTEGER message ";
    for (unsigned long long i = 0;; ++i) {
        const std::string msg = prefix + std::to_string(i);
        EVP_MD_CTX_copy_ex(ctx, base);
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        unsigned char digest[32];
        EVP_DigestFinal_ex(ctx, digest, nullptr);
        BN_bin2bn(digest, 32, e);
        BN_mod_add(r, e, x1, n, bn);
        if (BN_num_bits(r) > 240 || BN_is_zero(r)) continue;
        // s = (1 + d)^-1 (k - r d) mod n
        BN_mod_mul(t, r, d, n, bn);
        BN_mod_sub(t, k, t, n, bn);
        BN_mod_mul(s, inv, t, n, bn);
        if (BN_num_bits(s) != 248) continue;
        auto rb = Bytes32(r), sb = Bytes32(s);
        std::printf("message=%s\nsignature=", msg.c_str());
        for (auto c : rb) std::printf("%02x", c);
        for (auto c : sb) std::printf("%02x", c);
        std::printf("\n");
        return 0;
    }
}
