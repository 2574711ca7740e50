/*
 * Builds SoftHSM tokens for tests by driving the SoftHSM PKCS#11 module directly.
 * WriteSoftHsmConfig and SoftHsmFolder write a configuration, and SOFTHSM2_CONF is pointed at it.
 * CreateSoftHsmToken reads the token folder from that configuration and initialises the module
 * unless another user already has. InitToken then fills the first free slot with a new token, its
 * PINs, and the objects CreateObjects makes from an OpenSSL key and a DER certificate. One
 * function list, loaded once, serves CreateSoftHsmToken and CloseTokenSessions, and errors come
 * back as text, with empty meaning success.
 */
#include "tests/support/softhsm_token.h"

#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace npqtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Loaded on first use and kept for the process; when the module cannot be loaded it is null and
// stays null.
CK_FUNCTION_LIST* SoftHsm() {
    static CK_FUNCTION_LIST* functions = ModuleFunctions(kSoftHsmModule);
    return functions;
}

// Errors are ignored, so a missing or unreadable folder gives an empty set.
std::set<fs::path> TokenFolders(const fs::path& tokens) {
    std::set<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tokens, ec))
        if (entry.is_directory()) found.insert(entry.path());
    return found;
}

// The token folder of the configuration SOFTHSM2_CONF names.
fs::path ConfiguredTokenFolder() {
    // With SOFTHSM2_CONF unset, the empty path fails to open and the result is empty. The first
    // line starting with directories.tokendir wins; its value is what follows the first '=', with
    // leading spaces removed.
    const char* conf = getenv("SOFTHSM2_CONF");
    std::ifstream in(conf ? conf : "");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "directories.tokendir";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(line.find('=') + 1);
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
    return {};
}

// Returns the parameter as unsigned big-endian bytes of minimal length, or empty when the key
// lacks it.
Bytes BigNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

// Builds a CK_ATTRIBUTE array for C_CreateObject. Each value lives in its own heap cell, so the
// pointers in list_ stay valid as the vectors grow. The object must outlive any call that is given
// data().
class Attributes {
public:
    Attributes& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
        ulongs_.push_back(std::make_unique<CK_ULONG>(value));
        list_.push_back({type, ulongs_.back().get(), sizeof(CK_ULONG)});
        return *this;
    }
    Attributes& Bool(CK_ATTRIBUTE_TYPE type, bool value) {
        bools_.push_back(std::make_unique<CK_BBOOL>(value ? CK_TRUE : CK_FALSE));
        list_.push_back({type, bools_.back().get(), sizeof(CK_BBOOL)});
        return *this;
    }
    Attributes& Data(CK_ATTRIBUTE_TYPE type, Bytes value) {
        // The vector's buffer belongs to the heap-held Bytes, so the pointer taken next does not
        // move when data_ grows.
        data_.push_back(std::make_unique<Bytes>(std::move(value)));
        list_.push_back({type, data_.back()->data(), data_.back()->size()});
        return *this;
    }
    CK_ATTRIBUTE* data() { return list_.data(); }
    CK_ULONG size() const { return list_.size(); }

private:
    std::vector<std::unique_ptr<CK_ULONG>> ulongs_;
    std::vector<std::unique_ptr<CK_BBOOL>> bools_;
    std::vector<std::unique_ptr<Bytes>> data_;
    std::vector<CK_ATTRIBUTE> list_;
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes SubjectOf(const Bytes& certificate) {
    const unsigned char* p = certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                     X509_free);
    if (!cert) return {};
    unsigned char* der = nullptr;
    const int size = i2d_X509_NAME(X509_get_subject_name(cert.get()), &der);
    if (size <= 0) return {};
    Bytes out(der, der + size);
    OPENSSL_free(der);
    return out;
}

// Formats the call's name and the CK_RV in lower-case hex.
std::string Failed(const char* call, CK_RV rv) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s failed: 0x%lx", call, static_cast<unsigned long>(rv));
    return text;
}

// The key-type attributes of the private and the public key object: RSA's numbers, or an EC
// key's curve (CKA_EC_PARAMS, the named curve's OID), private value and public point.
bool KeyAttributes(EVP_PKEY* key, Attributes* priv, Attributes* pub) {
    // The private object gets all eight RSA numbers; the public one gets only modulus and
    // exponent.
    if (EVP_PKEY_is_a(key, "RSA") == 1) {
        priv->Ulong(CKA_KEY_TYPE, CKK_RSA)
            .Data(CKA_MODULUS, BigNumber(key, OSSL_PKEY_PARAM_RSA_N))
            .Data(CKA_PUBLIC_EXPONENT, BigNumber(key, OSSL_PKEY_PARAM_RSA_E))
            .Data(CKA_PRIVATE_EXPONENT, BigNumber(key, OSSL_PKEY_PARAM_RSA_D))
            .Data(CKA_PRIME_1, BigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1))
            .Data(CKA_PRIME_2, BigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2))
            .Data(CKA_EXPONENT_1, BigNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1))
            .Data(CKA_EXPONENT_2, BigNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2))
            .Data(CKA_COEFFICIENT, BigNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
        pub->Ulong(CKA_KEY_TYPE, CKK_RSA)
            .Data(CKA_MODULUS, BigNumber(key, OSSL_PKEY_PARAM_RSA_N))
            .Data(CKA_PUBLIC_EXPONENT, BigNumber(key, OSSL_PKEY_PARAM_RSA_E));
        return true;
    }
    // Any other key must report a group name and a public point, or the result is false.
    char group[64] = {};
    unsigned char point[133] = {};
    size_t groupSize = 0;
    size_t pointSize = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &groupSize) != 1 ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &pointSize) != 1)
        return false;
    unsigned char* oid = nullptr;
    // The group name maps to its NID and then to its OID, whose DER becomes CKA_EC_PARAMS. A name
    // OpenSSL does not know gives no OID and false.
    const int oidSize = i2d_ASN1_OBJECT(OBJ_nid2obj(OBJ_txt2nid(group)), &oid);
    if (oidSize <= 0) return false;
    Bytes params(oid, oid + oidSize);
    OPENSSL_free(oid);
    Bytes encodedPoint = {0x04, static_cast<unsigned char>(pointSize)};  // DER OCTET STRING, short form
    encodedPoint.insert(encodedPoint.end(), point, point + pointSize);
    priv->Ulong(CKA_KEY_TYPE, CKK_EC).Data(CKA_EC_PARAMS, params).Data(CKA_VALUE, BigNumber(key, OSSL_PKEY_PARAM_PRIV_KEY));
    pub->Ulong(CKA_KEY_TYPE, CKK_EC).Data(CKA_EC_PARAMS, params).Data(CKA_EC_POINT, encodedPoint);
    return true;
}

// Private and public key share CKA_ID and the label "key", and the certificate takes the same
// CKA_ID. The handles are not kept. A null key or an empty certificate skips its objects, and the
// first failing C_CreateObject ends the call with its message.
std::string CreateObjects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const TokenObjects& objects) {
    CK_OBJECT_HANDLE created = 0;
    if (objects.key) {
        Attributes priv;
        Attributes pub;
        priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Bool(CKA_SENSITIVE, true)
            .Bool(CKA_SIGN, objects.canSign).Bool(CKA_ALWAYS_AUTHENTICATE, objects.alwaysAuthenticate)
            .Data(CKA_ID, objects.id).Data(CKA_LABEL, Text("key"));
        pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, false).Bool(CKA_VERIFY, true)
            .Data(CKA_ID, objects.id).Data(CKA_LABEL, Text("key"));
        // Key-type attributes are appended after the common ones. An unsupported key stops before
        // anything is created.
        if (!KeyAttributes(objects.key, &priv, &pub)) return "the key is neither RSA nor on a named curve";
        if (CK_RV rv = f->C_CreateObject(session, priv.data(), priv.size(), &created); rv != CKR_OK)
            return Failed("C_CreateObject (private key)", rv);
        if (CK_RV rv = f->C_CreateObject(session, pub.data(), pub.size(), &created); rv != CKR_OK)
            return Failed("C_CreateObject (public key)", rv);
    }
    if (!objects.certificate.empty()) {
        Attributes cert;
        cert.Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Bool(CKA_TOKEN, true)
            .Bool(CKA_PRIVATE, false).Data(CKA_ID, objects.id).Data(CKA_LABEL, Text("certificate"))
            .Data(CKA_SUBJECT, SubjectOf(objects.certificate)).Data(CKA_VALUE, objects.certificate);
        if (CK_RV rv = f->C_CreateObject(session, cert.data(), cert.size(), &created); rv != CKR_OK)
            return Failed("C_CreateObject (certificate)", rv);
    }
    return {};
}

// C_InitToken in the first slot without a token, then the user PIN and the objects.
std::string InitToken(CK_FUNCTION_LIST* f, const TokenSpec& spec) {
    // Count first, then the list. Serials of already initialised tokens are kept to tell the new
    // token apart, and the first uninitialised slot is taken.
    CK_ULONG count = 0;
    if (CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &count); rv != CKR_OK) return Failed("C_GetSlotList", rv);
    std::vector<CK_SLOT_ID> slots(count);
    if (CK_RV rv = f->C_GetSlotList(CK_FALSE, slots.data(), &count); rv != CKR_OK) return Failed("C_GetSlotList", rv);
    CK_SLOT_ID slot = 0;
    bool found = false;
    std::set<std::string> serials;  // of the tokens there before
    for (CK_SLOT_ID candidate : slots) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(candidate, &info) != CKR_OK) continue;
        if (info.flags & CKF_TOKEN_INITIALIZED) {
            serials.emplace(reinterpret_cast<const char*>(info.serialNumber), sizeof(info.serialNumber));
        } else if (!found) {
            slot = candidate;
            found = true;
        }
    }
    if (!found) return "no free SoftHSM slot";
    CK_UTF8CHAR label[32];
    // The label is space-padded to 32 bytes and cut if longer: "demo" becomes demo followed by 28
    // spaces.
    std::fill(std::begin(label), std::end(label), ' ');
    std::copy_n(spec.label.begin(), std::min<std::size_t>(spec.label.size(), 32), label);
    auto pin = [](const std::string& text) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(text.data())); };
    if (CK_RV rv = f->C_InitToken(slot, pin(spec.soPin), spec.soPin.size(), label); rv != CKR_OK)
        return Failed("C_InitToken", rv);
    // The slot list has moved: find the token again, the one of that label that is new.
    if (CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count); rv != CKR_OK) return Failed("C_GetSlotList", rv);
    slots.resize(count);
    if (CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count); rv != CKR_OK) return Failed("C_GetSlotList", rv);
    CK_SESSION_HANDLE session = 0;
    found = false;
    // Only slots with a token are listed now. A match needs the same padded label and a serial not
    // seen before; if several match, the last wins.
    for (CK_SLOT_ID candidate : slots) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(candidate, &info) == CKR_OK && std::equal(label, label + 32, info.label) &&
            !serials.count(std::string(reinterpret_cast<const char*>(info.serialNumber), sizeof(info.serialNumber)))) {
            slot = candidate;
            found = true;
        }
    }
    if (!found) return "the new token is not listed";
    if (CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session); rv != CKR_OK)
        return Failed("C_OpenSession", rv);
    std::string error;
    // The SO sets the user PIN and logs out, then the user logs in. The first failure stops the
    // chain, so objects are created only as the user.
    CK_RV rv = f->C_Login(session, CKU_SO, pin(spec.soPin), spec.soPin.size());
    if (rv == CKR_OK) rv = f->C_InitPIN(session, pin(spec.userPin), spec.userPin.size());
    if (rv == CKR_OK) rv = f->C_Logout(session);
    if (rv == CKR_OK) rv = f->C_Login(session, CKU_USER, pin(spec.userPin), spec.userPin.size());
    if (rv != CKR_OK) error = Failed("logging in to set the PIN", rv);
    for (const TokenObjects& objects : spec.objects) {
        if (!error.empty()) break;
        error = CreateObjects(f, session, objects);
    }
    // Logout and close run on every path once the session is open; their results are ignored.
    f->C_Logout(session);
    f->C_CloseSession(session);
    return error;
}

}  // namespace

CK_FUNCTION_LIST* ModuleFunctions(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW);  // kept: the module's state lives in it
    auto get = library ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* list = nullptr;
    // Null when dlopen, dlsym or C_GetFunctionList fails.
    return get && get(&list) == CKR_OK ? list : nullptr;
}

std::string WriteSoftHsmConfig(const std::string& folder) {
    std::error_code ec;
    // The tokens folder is made first; if that fails, no configuration is written and the result
    // is empty.
    fs::create_directories(fs::path(folder) / "tokens", ec);
    if (ec) return {};
    const std::string conf = (fs::path(folder) / "softhsm2.conf").string();
    std::ofstream out(conf);
    out << "directories.tokendir = " << (fs::path(folder) / "tokens").string() << "\n"
        << "objectstore.backend = file\n"
        << "log.level = ERROR\n"
        << "slots.removable = true\n"
        << "slots.mechanisms = ALL\n"
        << "library.reset_on_fork = false\n";
    // The stream's state after writing decides: any write error gives an empty path.
    return out ? conf : std::string();
}

// On any failure path_ stays empty and SOFTHSM2_CONF is left as it was.
SoftHsmFolder::SoftHsmFolder() {
    std::string pattern = "/tmp/npq-softhsm-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    const std::string conf = WriteSoftHsmConfig(pattern);
    if (conf.empty()) return;
    path_ = pattern;
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
}

SoftHsmFolder::~SoftHsmFolder() {
    // Nothing to undo when construction failed.
    if (path_.empty()) return;
    unsetenv("SOFTHSM2_CONF");
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string CreateSoftHsmToken(const TokenSpec& spec, std::string* folder) {
    CK_FUNCTION_LIST* f = SoftHsm();
    if (!f) return std::string("cannot load ") + kSoftHsmModule;
    // The folder list taken before creation lets the new token's folder be found afterwards.
    const fs::path tokens = ConfiguredTokenFolder();
    if (tokens.empty()) return "SOFTHSM2_CONF names no token folder";
    const std::set<fs::path> before = TokenFolders(tokens);
    // Another user of the module in this process (the provider) may have initialised it already;
    // then it stays initialised, else it is finalised again.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV init = f->C_Initialize(&args);
    // Already initialised by another user in the process counts as success.
    if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) return Failed("C_Initialize", init);
    std::string error = InitToken(f, spec);
    // Finalised only when this call did the initialising, and after InitToken on every path.
    if (init == CKR_OK) f->C_Finalize(nullptr);
    if (!error.empty()) return error;
    // *folder is only written, never cleared, so the caller must pass it empty. With several new
    // folders, the last in path order is kept.
    for (const fs::path& now : TokenFolders(tokens))
        if (!before.count(now)) *folder = now.string();
    return folder->empty() ? "the token's folder was not found" : std::string();
}

std::string CloseTokenSessions(const std::string& label) {
    CK_FUNCTION_LIST* f = SoftHsm();
    if (!f) return std::string("cannot load ") + kSoftHsmModule;
    CK_ULONG count = 0;
    CK_RV listed = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (listed == CKR_CRYPTOKI_NOT_INITIALIZED) return {};  // nobody uses SoftHSM: no session is open
    if (listed != CKR_OK) return Failed("C_GetSlotList", listed);
    std::vector<CK_SLOT_ID> slots(count);
    if (CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count); rv != CKR_OK) return Failed("C_GetSlotList", rv);
    // Labels are space-padded to 32 bytes, and trailing spaces are cut before comparing. Only the
    // first matching slot's sessions are closed.
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
        std::size_t size = sizeof(info.label);
        while (size > 0 && info.label[size - 1] == ' ') --size;
        if (std::string(reinterpret_cast<const char*>(info.label), size) != label) continue;
        CK_RV rv = f->C_CloseAllSessions(slot);
        return rv == CKR_OK ? std::string() : Failed("C_CloseAllSessions", rv);
    }
    return "no token labelled " + label;
}

// Tries PEM first; BIO_reset rewinds the file for a DER attempt. The caller owns and frees the
// key, which is null when both reads fail.
EVP_PKEY* ReadKeyFile(const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "rb"), BIO_free);
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (key) return key;
    BIO_reset(bio.get());
    return d2i_PrivateKey_bio(bio.get(), nullptr);
}

std::vector<unsigned char> ReadCertificateFile(const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "rb"), BIO_free);
    if (!bio) return {};
    // PEM or DER in, always DER out, because the certificate is re-encoded with i2d_X509.
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) {
        BIO_reset(bio.get());
        cert = d2i_X509_bio(bio.get(), nullptr);
    }
    if (!cert) return {};
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    X509_free(cert);
    if (size <= 0) return {};
    std::vector<unsigned char> out(der, der + size);
    OPENSSL_free(der);
    return out;
}

}  // namespace npqtest
