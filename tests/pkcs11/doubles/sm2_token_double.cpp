// A PKCS #11 module with one slot and one token that holds an SM2 key and its certificate, and
// signs with a maker's own mechanism (doubles.h: kSm2Mechanism) as SM2 tokens do: the caller
// hands over e = SM3(Z || M), the token answers r || s. It implements what a signing client needs
// (slot and token information, sessions, login, object search, attributes, signing); every other
// function answers CKR_FUNCTION_NOT_SUPPORTED. Key and certificate are read at C_Initialize from
// the files doubles.h names.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/pkcs11/doubles/doubles.h"
#include "tests/pkcs11/doubles/function_list.h"

namespace {

using Bytes = std::vector<unsigned char>;
using npq_p11::kSm2Slot;

// One deleter overloads the call for each OpenSSL type used here, so the single Owned alias below
// releases any of them with its matching free function when the pointer leaves scope.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// DER of the SM2 curve's object identifier 1.2.156.10197.1.301, as CKA_EC_PARAMS holds it.
const Bytes kSm2Curve = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
// Fixed handles that never change between loads; since objects is a std::map, searches walk them
// in this order: certificate, public key, private key.
constexpr CK_OBJECT_HANDLE kCertificate = 1, kPublicKey = 2, kPrivateKey = 3;

using Attributes = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// A CK_BBOOL attribute is one byte, so the value is stored as a single CK_TRUE or CK_FALSE byte.
Bytes Bool(bool value) { return {static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)}; }
// CK_ULONG attributes such as CKA_CLASS are kept as the raw bytes of the native unsigned long, the
// form a caller's buffer expects them in.
Bytes Ulong(CK_ULONG value) {
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The blank-padded fixed-size text fields of the information structures.
void Pad(unsigned char* field, std::size_t size, const char* text) {
    // Information fields are not NUL-terminated: the whole field is blanked first, then the text
    // is copied over its start. For example, "SM2 double" (10 chars) in the 16-byte model field
    // leaves 6 trailing spaces, and text longer than the field is cut off at its size.
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

Bytes ReadFile(const char* path) {
    // An unset environment variable gives a null path; it is replaced by an empty name, which
    // fails to open and yields an empty vector, so Load then fails.
    std::ifstream in(path ? path : "", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
Bytes Der(const T* object, int (*encode)(const T*, unsigned char**)) {
    // The usual two-pass i2d call: with a null output pointer it only returns the encoded length,
    // which sizes the buffer.
    const int size = encode(object, nullptr);
    if (size <= 0) return {};
    Bytes out(static_cast<std::size_t>(size));
    unsigned char* p = out.data();
    // This second call writes the encoding and advances p past it, so p is a copy and out keeps
    // its start.
    encode(object, &p);
    return out;
}

// Per-session state: the queue of handles a search still has to return, and whether a search or a
// signing operation is under way.
struct Session {
    bool readWrite = false;
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    bool signing = false;
};

// The one token behind the one slot. Every entry point except C_GetFunctionList takes lock before
// touching any field, so concurrent callers are serialized. Login state is token-wide, shared by
// all sessions.
struct Token {
    std::mutex lock;
    bool initialized = false;
    bool loggedIn = false;
    Owned<EVP_PKEY> key;
    std::map<CK_OBJECT_HANDLE, Attributes> objects;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    // Handles start at 1 and only grow, so a closed session's handle is not handed out again.
    CK_SESSION_HANDLE nextSession = 1;
};
Token g_token;

// Loads key and certificate and lays out the three objects; false when a file does not hold them.
bool Load() {
    const Bytes keyFile = ReadFile(std::getenv(npq_p11::kSm2KeyVariable));
    const Bytes certFile = ReadFile(std::getenv(npq_p11::kSm2CertificateVariable));
    Owned<BIO> keyBio(BIO_new_mem_buf(keyFile.data(), static_cast<int>(keyFile.size())));
    // Both files may be PEM or DER: PEM is tried first and, when it gives nothing, the same bytes
    // are parsed as DER.
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        const unsigned char* p = keyFile.data();
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyFile.size())));
    }
    Owned<BIO> certBio(BIO_new_mem_buf(certFile.data(), static_cast<int>(certFile.size())));
    Owned<X509> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        const unsigned char* p = certFile.data();
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(certFile.size())));
    }
    // Nothing has been written into g_token before this check, so a failed load leaves the token's
    // objects and key as they were.
    if (!key || !cert || !EVP_PKEY_is_a(key.get(), "SM2")) return false;

    // 65 bytes hold an uncompressed point on the 256-bit curve: the 0x04 prefix, then 32 bytes of
    // X and 32 of Y; a key whose encoding is larger does not fit and fails the call.
    unsigned char point[65];
    if (EVP_PKEY_get_octet_string_param(key.get(), "encoded-pub-key", point, sizeof point, nullptr) != 1) return false;
    // CKA_EC_POINT holds the point wrapped in a DER OCTET STRING: tag 0x04, then length 65, then
    // the 65 point bytes, 67 bytes in all.
    const Bytes ecPoint = [&] {  // DER OCTET STRING around the uncompressed point
        Bytes out = {0x04, sizeof point};
        out.insert(out.end(), point, point + sizeof point);
        return out;
    }();
    // All three objects share this CKA_ID and label, which is how a client pairs the private key
    // with its certificate and public key.
    const Bytes id(std::begin(npq_p11::kSm2KeyId), std::end(npq_p11::kSm2KeyId));
    const Bytes subject = Der(X509_get_subject_name(cert.get()), i2d_X509_NAME);
    const Bytes label = Text("SM2 signing key");

    g_token.objects[kCertificate] = {
        {CKA_CLASS, Ulong(CKO_CERTIFICATE)},  {CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)},
        {CKA_TOKEN, Bool(true)},              {CKA_PRIVATE, Bool(false)},
        {CKA_ID, id},                         {CKA_LABEL, label},
        {CKA_SUBJECT, subject},               {CKA_ISSUER, Der(X509_get_issuer_name(cert.get()), i2d_X509_NAME)},
        {CKA_VALUE, Der(cert.get(), i2d_X509)},
    };
    g_token.objects[kPublicKey] = {
        {CKA_CLASS, Ulong(CKO_PUBLIC_KEY)}, {CKA_KEY_TYPE, Ulong(CKK_EC)}, {CKA_TOKEN, Bool(true)},
        {CKA_PRIVATE, Bool(false)},         {CKA_ID, id},                  {CKA_LABEL, label},
        {CKA_VERIFY, Bool(true)},           {CKA_EC_PARAMS, kSm2Curve},    {CKA_EC_POINT, ecPoint},
        {CKA_SUBJECT, subject},
    };
    g_token.objects[kPrivateKey] = {
        {CKA_CLASS, Ulong(CKO_PRIVATE_KEY)},   {CKA_KEY_TYPE, Ulong(CKK_EC)}, {CKA_TOKEN, Bool(true)},
        {CKA_PRIVATE, Bool(true)},             {CKA_ID, id},                  {CKA_LABEL, label},
        {CKA_SIGN, Bool(true)},                {CKA_DECRYPT, Bool(false)},    {CKA_SENSITIVE, Bool(true)},
        {CKA_EXTRACTABLE, Bool(false)},        {CKA_ALWAYS_AUTHENTICATE, Bool(false)},
        {CKA_EC_PARAMS, kSm2Curve},            {CKA_SUBJECT, subject},
        {CKA_VALUE, {}},  // sensitive: never read
    };
    // The parsed key is kept only for SignDigest; no attribute exposes its private value.
    g_token.key = std::move(key);
    return true;
}

// Private objects are visible only while the user is logged in.
bool Visible(CK_OBJECT_HANDLE handle) {
    const auto it = g_token.objects.find(handle);
    // Only the private key is hidden before login; a handle outside the three objects, including
    // any after C_Finalize cleared them, is never visible.
    return it != g_token.objects.end() && (handle != kPrivateKey || g_token.loggedIn);
}

// The r || s signature of e (32 bytes), from OpenSSL's SM2 signature of the digest as given.
bool SignDigest(const unsigned char* e, Bytes* signature) {
    // OpenSSL's SM2 signing treats its 32 input bytes as the already-computed e, so no hashing and
    // no Z value are added here.
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(g_token.key.get(), nullptr));
    std::size_t size = 0;
    // The first sign call with a null buffer only reports the maximum size of the DER signature.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &size, e, 32) != 1)
        return false;
    Bytes der(size);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &size, e, 32) != 1) return false;
    const unsigned char* p = der.data();
    // The DER SEQUENCE of r and s is parsed so the two integers can be re-encoded in the token's
    // fixed layout.
    Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)));
    if (!sig) return false;
    signature->assign(64, 0);
    // BN_bn2binpad left-pads each integer to exactly 32 bytes, so a 31-byte r gets one leading
    // zero and the result is always 64 bytes; a value longer than 32 bytes makes the call return
    // -1 and the signature fail.
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature->data(), 32) == 32 &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature->data() + 32, 32) == 32;
}

// Every call but C_Initialize, C_GetFunctionList and C_Finalize: the token's lock, and the
// session the handle names when there is one.
#define NPQ_LOCKED()                                              \
    std::lock_guard<std::mutex> guard(g_token.lock);              \
    if (!g_token.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED
// Expands into the lock, the initialization check and the lookup, declaring found and session in
// the caller's scope; functions that do not use session cast it to void.
#define NPQ_SESSION(handle)                             \
    NPQ_LOCKED();                                       \
    const auto found = g_token.sessions.find(handle);   \
    if (found == g_token.sessions.end()) return CKR_SESSION_HANDLE_INVALID; \
    Session& session = found->second

// The initialization arguments are ignored, including any mutex callbacks; the token's own mutex
// serializes calls.
CK_RV Initialize(void*) {
    std::lock_guard<std::mutex> guard(g_token.lock);
    if (g_token.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // A load failure leaves initialized false, so C_Initialize can be retried once the files are
    // in place.
    if (!Load()) return CKR_GENERAL_ERROR;
    g_token.initialized = true;
    return CKR_OK;
}

CK_RV Finalize(void* reserved) {
    // The reserved argument is checked before the lock, so a non-null value is rejected even when
    // the module is not initialized.
    if (reserved) return CKR_ARGUMENTS_BAD;
    NPQ_LOCKED();
    g_token.initialized = false;
    g_token.loggedIn = false;
    g_token.sessions.clear();
    g_token.objects.clear();
    g_token.key.reset();
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO* info) {
    NPQ_LOCKED();
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = {};
    info->cryptokiVersion = {2, 40};
    Pad(info->manufacturerID, sizeof info->manufacturerID, "npQuarvex tests");
    Pad(info->libraryDescription, sizeof info->libraryDescription, "SM2 token double");
    info->libraryVersion = {1, 0};
    return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID* list, CK_ULONG* count) {
    NPQ_LOCKED();
    if (!count) return CKR_ARGUMENTS_BAD;
    // With a null list only the count is reported; a list shorter than one entry gets the needed
    // count back with CKR_BUFFER_TOO_SMALL, as PKCS #11 sizing requires.
    if (list && *count < 1) {
        *count = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list) list[0] = kSm2Slot;
    *count = 1;
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    NPQ_LOCKED();
    if (slot != kSm2Slot) return CKR_SLOT_ID_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = {};
    Pad(info->slotDescription, sizeof info->slotDescription, "SM2 double reader");
    Pad(info->manufacturerID, sizeof info->manufacturerID, "npQuarvex tests");
    info->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    NPQ_LOCKED();
    if (slot != kSm2Slot) return CKR_SLOT_ID_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = {};
    Pad(info->label, sizeof info->label, npq_p11::kSm2TokenLabel);
    Pad(info->manufacturerID, sizeof info->manufacturerID, "npQuarvex tests");
    Pad(info->model, sizeof info->model, "SM2 double");
    Pad(info->serialNumber, sizeof info->serialNumber, npq_p11::kSm2TokenSerial);
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    // The count covers every open session, read-only and read-write alike.
    info->ulSessionCount = g_token.sessions.size();
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxPinLen = 16;
    info->ulMinPinLen = 4;
    info->ulTotalPublicMemory = info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
    NPQ_LOCKED();
    if (slot != kSm2Slot) return CKR_SLOT_ID_INVALID;
    if (!count) return CKR_ARGUMENTS_BAD;
    if (list && *count < 1) {
        *count = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list) list[0] = npq_p11::kSm2Mechanism;
    *count = 1;
    return CKR_OK;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
    NPQ_LOCKED();
    if (slot != kSm2Slot) return CKR_SLOT_ID_INVALID;
    if (type != npq_p11::kSm2Mechanism) return CKR_MECHANISM_INVALID;
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = {256, 256, CKF_HW | CKF_SIGN};
    return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* handle) {
    NPQ_LOCKED();
    if (slot != kSm2Slot) return CKR_SLOT_ID_INVALID;
    // PKCS #11 requires CKF_SERIAL_SESSION on every open; without it the open is refused.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!handle) return CKR_ARGUMENTS_BAD;
    *handle = g_token.nextSession++;
    g_token.sessions[*handle].readWrite = (flags & CKF_RW_SESSION) != 0;
    return CKR_OK;
}

// The user stays logged in while any session is open, as on a token.
CK_RV CloseSession(CK_SESSION_HANDLE handle) {
    NPQ_SESSION(handle);
    (void)session;
    g_token.sessions.erase(found);
    // Login belongs to the token, not to the session, so it ends only when the last session closes
    // or on C_Logout.
    if (g_token.sessions.empty()) g_token.loggedIn = false;
    return CKR_OK;
}

CK_RV CloseAllSessions(CK_SLOT_ID slot) {
    NPQ_LOCKED();
    if (slot != kSm2Slot) return CKR_SLOT_ID_INVALID;
    g_token.sessions.clear();
    g_token.loggedIn = false;
    return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) {
    NPQ_SESSION(handle);
    if (!info) return CKR_ARGUMENTS_BAD;
    *info = {};
    info->slotID = kSm2Slot;
    // The session state combines the session's own read-write flag with the token-wide login.
    if (session.readWrite)
        info->state = g_token.loggedIn ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    else
        info->state = g_token.loggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION | (session.readWrite ? CKF_RW_SESSION : 0);
    return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG size) {
    NPQ_SESSION(handle);
    (void)session;
    // Security-officer login is refused. A context-specific login passes even while already logged
    // in, since only CKU_USER checks loggedIn.
    if (user != CKU_USER && user != CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
    if (user == CKU_USER && g_token.loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    if (!pin) return CKR_ARGUMENTS_BAD;
    // The PIN is compared as exactly size bytes, so a length that also counts a terminating NUL
    // makes the string one byte longer and fails.
    if (std::string(reinterpret_cast<const char*>(pin), size) != npq_p11::kSm2Pin) return CKR_PIN_INCORRECT;
    g_token.loggedIn = true;
    return CKR_OK;
}

CK_RV Logout(CK_SESSION_HANDLE handle) {
    NPQ_SESSION(handle);
    (void)session;
    if (!g_token.loggedIn) return CKR_USER_NOT_LOGGED_IN;
    g_token.loggedIn = false;
    return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes, CK_ULONG count) {
    NPQ_SESSION(handle);
    (void)session;
    // An unknown handle and the private key before login give the same error, so a caller cannot
    // tell the private key exists before logging in.
    if (!Visible(object)) return CKR_OBJECT_HANDLE_INVALID;
    if (!attributes && count) return CKR_ARGUMENTS_BAD;
    const Attributes& values = g_token.objects[object];
    CK_RV rv = CKR_OK;
    // Every attribute is processed even after one fails, and rv keeps the code of the last
    // failure; each failing entry gets CK_UNAVAILABLE_INFORMATION as its length.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = attributes[i];
        const auto it = values.find(a.type);
        // The private key's CKA_VALUE entry exists in the map, empty, but is reported sensitive
        // instead of returned.
        if (it == values.end() || (object == kPrivateKey && a.type == CKA_VALUE)) {
            rv = it == values.end() ? CKR_ATTRIBUTE_TYPE_INVALID : CKR_ATTRIBUTE_SENSITIVE;
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        } else if (!a.pValue) {
            // A null pValue is a length query: the size is reported and nothing is copied.
            a.ulValueLen = it->second.size();
        } else if (a.ulValueLen < it->second.size()) {
            rv = CKR_BUFFER_TOO_SMALL;
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        } else {
            std::memcpy(a.pValue, it->second.data(), it->second.size());
            a.ulValueLen = it->second.size();
        }
    }
    return rv;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* pattern, CK_ULONG count) {
    NPQ_SESSION(handle);
    if (session.finding) return CKR_OPERATION_ACTIVE;
    if (!pattern && count) return CKR_ARGUMENTS_BAD;
    session.found.clear();
    // The match set is fixed here: objects are checked against the login state at this moment, so
    // logging in during a search does not add the private key to it.
    for (const auto& [object, values] : g_token.objects) {
        if (!Visible(object)) continue;
        bool matches = true;
        for (CK_ULONG i = 0; i < count && matches; ++i) {
            const auto it = values.find(pattern[i].type);
            const auto* wanted = static_cast<const unsigned char*>(pattern[i].pValue);
            // A pattern entry matches only on an equal length and equal bytes; a CKA_CLASS pattern
            // therefore needs a full CK_ULONG, not a shorter value. An empty stored value matches
            // a zero-length pattern without reading pValue.
            matches = it != values.end() && it->second.size() == pattern[i].ulValueLen &&
                      (it->second.empty() || std::memcmp(it->second.data(), wanted, it->second.size()) == 0);
        }
        if (matches) session.found.push_back(object);
    }
    session.finding = true;
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count) {
    NPQ_SESSION(handle);
    if (!session.finding) return CKR_OPERATION_NOT_INITIALIZED;
    if (!objects || !count) return CKR_ARGUMENTS_BAD;
    *count = 0;
    // Handles are handed out from the front in map order; each call returns at most max, and once
    // the queue is empty a call returns a count of 0.
    while (*count < max && !session.found.empty()) {
        objects[(*count)++] = session.found.front();
        session.found.erase(session.found.begin());
    }
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE handle) {
    NPQ_SESSION(handle);
    if (!session.finding) return CKR_OPERATION_NOT_INITIALIZED;
    session.finding = false;
    session.found.clear();
    return CKR_OK;
}

CK_RV SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    NPQ_SESSION(handle);
    if (session.signing) return CKR_OPERATION_ACTIVE;
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    if (mechanism->mechanism != npq_p11::kSm2Mechanism) return CKR_MECHANISM_INVALID;
    if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    // A public key or certificate is a real object that cannot sign, which PKCS #11 reports
    // differently from a handle that names nothing.
    if (key == kPublicKey || key == kCertificate) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (key != kPrivateKey) return CKR_KEY_HANDLE_INVALID;
    // Login is checked last, so a bad mechanism or key handle is reported even without a PIN.
    if (!g_token.loggedIn) return CKR_USER_NOT_LOGGED_IN;
    session.signing = true;
    return CKR_OK;
}

// A size query keeps the operation; any other end finishes it, as PKCS #11 prescribes.
CK_RV Sign(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG size, CK_BYTE* signature, CK_ULONG* signatureSize) {
    NPQ_SESSION(handle);
    if (!session.signing) return CKR_OPERATION_NOT_INITIALIZED;
    if (!signatureSize || (!data && size)) {
        session.signing = false;
        return CKR_ARGUMENTS_BAD;
    }
    // The input must be the 32-byte value e itself; any other length ends the operation.
    if (size != 32) {
        session.signing = false;
        return CKR_DATA_LEN_RANGE;
    }
    // With a null buffer only the 64-byte size is reported and signing stays active, so the caller
    // can repeat the call with a buffer.
    if (!signature) {
        *signatureSize = 64;
        return CKR_OK;
    }
    // A short buffer also keeps the operation open, returning the required 64 bytes.
    if (*signatureSize < 64) {
        *signatureSize = 64;
        return CKR_BUFFER_TOO_SMALL;
    }
    // From here the operation is over whether or not OpenSSL succeeds, so a failed signature needs
    // a new C_SignInit.
    session.signing = false;
    Bytes value;
    if (!SignDigest(data, &value)) return CKR_FUNCTION_FAILED;
    std::memcpy(signature, value.data(), value.size());
    *signatureSize = value.size();
    return CKR_OK;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST** list);

CK_FUNCTION_LIST MakeTable() {
    CK_FUNCTION_LIST table{};
    table.version = {2, 40};
// Every entry listed by NPQ_P11_FUNCTIONS is first set to a stub that answers
// CKR_FUNCTION_NOT_SUPPORTED; the assignments that follow must come after it to replace the stubs
// with the implemented calls.
#define NPQ_NOT_SUPPORTED(name) table.name = npq_p11::EntryOf<CK_##name>::NotSupported;
    NPQ_P11_FUNCTIONS(NPQ_NOT_SUPPORTED)
#undef NPQ_NOT_SUPPORTED
    table.C_Initialize = Initialize;
    table.C_Finalize = Finalize;
    table.C_GetInfo = GetInfo;
    table.C_GetFunctionList = GetFunctionList;
    table.C_GetSlotList = GetSlotList;
    table.C_GetSlotInfo = GetSlotInfo;
    table.C_GetTokenInfo = GetTokenInfo;
    table.C_GetMechanismList = GetMechanismList;
    table.C_GetMechanismInfo = GetMechanismInfo;
    table.C_OpenSession = OpenSession;
    table.C_CloseSession = CloseSession;
    table.C_CloseAllSessions = CloseAllSessions;
    table.C_GetSessionInfo = GetSessionInfo;
    table.C_Login = Login;
    table.C_Logout = Logout;
    table.C_GetAttributeValue = GetAttributeValue;
    table.C_FindObjectsInit = FindObjectsInit;
    table.C_FindObjects = FindObjects;
    table.C_FindObjectsFinal = FindObjectsFinal;
    table.C_SignInit = SignInit;
    table.C_Sign = Sign;
    return table;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST** list) {
    // The function-local static is built once, with thread-safe initialization, and needs no lock
    // or C_Initialize, so a caller can fetch the table before initializing.
    static CK_FUNCTION_LIST table = MakeTable();
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &table;
    return CKR_OK;
}

}  // namespace

// The only exported symbol, with C linkage and default visibility so a loader can find it by name;
// every other call is reached through the returned table.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return GetFunctionList(list);
}
