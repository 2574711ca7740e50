// PKCS #12, PEM and DER reading with OpenSSL 3.
#include "tools/npq-cert/key_files.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace npqcert {
namespace {

// Lets unique_ptr call a C free function chosen at compile time, so each alias below carries its
// release with no stored state.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, Deleter<OSSL_PROVIDER_unload>>;

// Frees each certificate in the stack and then the stack itself.
void FreeCaStack(STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); }
using CaStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<FreeCaStack>>;

// Never prompt on the terminal: an encrypted PEM key is refused instead.
int NoPassword(char*, int, int, void*) { return -1; }

// The library's reason for the last failure, or fallback; clears the error queue.
std::string LibraryReason(const char* fallback) {
    // Takes the newest queued error, the one from the failing call; the whole queue is then
    // cleared so older errors do not leak into a later report.
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    std::string text = reason ? reason : fallback;
    ERR_clear_error();
    return text;
}

// Reads the whole file into a buffer that doubles when full: a 5000-byte file fills 4096 bytes,
// grows to 8192 and ends with used at 5000.
bool ReadWholeFile(const std::string& path, SecretBytes* contents, std::string* error) {
    std::unique_ptr<std::FILE, Deleter<std::fclose>> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    std::vector<BYTE> buffer(4096);
    size_t used = 0;
    size_t got = 0;
    // fread returning 0 ends the loop on both end of file and error; ferror below tells them
    // apart.
    while ((got = std::fread(buffer.data() + used, 1, buffer.size() - used, file.get())) > 0) {
        used += got;
        if (used < buffer.size()) continue;
        // Grow by copying into a fresh buffer so no stale copy of key bytes is left behind.
        std::vector<BYTE> grown(buffer.size() * 2);
        std::memcpy(grown.data(), buffer.data(), used);
        OPENSSL_cleanse(buffer.data(), buffer.size());
        buffer.swap(grown);
    }
    const bool failed = std::ferror(file.get()) != 0;
    contents->Assign(buffer.data(), used);
    // Wipes the buffer's whole size, not only the used part, before it is freed.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (failed) {
        *error = "cannot read the file";
        return false;
    }
    return true;
}

BioPtr MemoryBio(const SecretBytes& contents) {
    // The BIO reads contents in place, so each caller keeps contents alive in the same scope as
    // the BIO.
    return BioPtr(BIO_new_mem_buf(contents.Data(), static_cast<int>(contents.Size())));
}

bool EncodeCertificate(X509* cert, std::vector<BYTE>* der, std::string* error) {
    // The first call with a null output only measures; the second writes the bytes and advances
    // at.
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) {
        *error = "cannot encode the certificate: " + LibraryReason("unknown error");
        return false;
    }
    der->resize(static_cast<size_t>(length));
    BYTE* at = der->data();
    i2d_X509(cert, &at);
    return true;
}

bool EncodePrivateKey(EVP_PKEY* key, SecretBytes* pkcs8, std::string* error) {
    Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    // A failed conversion counts as length 0 and takes the error path.
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : 0;
    if (length <= 0) {
        *error = "cannot encode the private key: " + LibraryReason("unknown error");
        return false;
    }
    std::vector<BYTE> der(static_cast<size_t>(length));
    BYTE* at = der.data();
    i2d_PKCS8_PRIV_KEY_INFO(info.get(), &at);
    pkcs8->Assign(der.data(), der.size());
    // The plain vector is wiped once its bytes are in SecretBytes.
    OPENSSL_cleanse(der.data(), der.size());
    return true;
}

std::string KeyAlgorithm(const EVP_PKEY* key) {
    // SM2 keys show up either as their own type or as EC keys on the SM2 group, so both map to
    // "SM2".
    if (EVP_PKEY_is_a(key, "RSA")) return "RSA";
    if (EVP_PKEY_is_a(key, "SM2")) return "SM2";
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_is_a(key, "EC") &&
        EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
        std::strcmp(group, "SM2") == 0)
        return "SM2";
    // Any other key keeps the library's type name, or "unknown" when it has none.
    const char* name = EVP_PKEY_get0_type_name(key);
    return name ? name : "unknown";
}

PkeyPtr DecodePrivateKey(const SecretBytes& pkcs8) {
    const unsigned char* at = pkcs8.Data();
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(pkcs8.Size())));
    return PkeyPtr(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
}

}  // namespace

SecretBytes::SecretBytes(const std::string& text) {
    // Copies the text's bytes without its terminator; Assign adds its own.
    Assign(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
    // Cleared so the moved-from object holds no bytes to wipe or hand out.
    other.m_bytes.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Wipes this object's old bytes before taking the other's.
        Wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Assign(const BYTE* data, std::size_t size) {
    Wipe();
    // A zero byte after the data keeps CString() terminated.
    m_bytes.reserve(size + 1);
    m_bytes.assign(data, data + size);
    m_bytes.push_back(0);
}

void SecretBytes::Wipe() {
    // Wipes the whole capacity, not only the size, so bytes left from an earlier, longer value are
    // covered too.
    if (m_bytes.capacity() > 0) OPENSSL_cleanse(m_bytes.data(), m_bytes.capacity());
    m_bytes.clear();
}

const char* SecretBytes::CString() const {
    // Empty means nothing was ever assigned; an assigned value always ends in the zero byte Assign
    // adds.
    return m_bytes.empty() ? "" : reinterpret_cast<const char*>(m_bytes.data());
}

void WipeMemory(void* data, std::size_t size) {
    if (data && size) OPENSSL_cleanse(data, size);
}

void WipeString(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

bool ReadCertificateFile(const std::string& path, std::vector<BYTE>* der, std::string* error) {
    SecretBytes contents;
    if (!ReadWholeFile(path, &contents, error)) return false;
    BioPtr pem = MemoryBio(contents);
    // PEM is tried first; when that finds no certificate, the same bytes are read again as DER
    // through a fresh BIO that starts at the first byte.
    X509Ptr cert(pem ? PEM_read_bio_X509(pem.get(), nullptr, NoPassword, nullptr) : nullptr);
    if (!cert) {
        BioPtr raw = MemoryBio(contents);
        cert.reset(raw ? d2i_X509_bio(raw.get(), nullptr) : nullptr);
    }
    // The failed PEM attempt leaves errors queued, so they are cleared whichever way it went.
    ERR_clear_error();
    if (!cert) {
        *error = "no certificate in the file (PEM or DER expected)";
        return false;
    }
    // Re-encoding returns PEM and DER input alike as DER.
    return EncodeCertificate(cert.get(), der, error);
}

bool ReadPrivateKeyFile(const std::string& path, SecretBytes* pkcs8, std::string* algorithm,
                        std::string* error) {
    SecretBytes contents;
    if (!ReadWholeFile(path, &contents, error)) return false;
    BioPtr pem = MemoryBio(contents);
    // NoPassword makes an encrypted PEM key fail here instead of prompting.
    PkeyPtr key(pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, NoPassword, nullptr) : nullptr);
    ERR_clear_error();
    if (!key) {
        *error = "no unencrypted private key in the file (PEM expected)";
        return false;
    }
    *algorithm = KeyAlgorithm(key.get());
    return EncodePrivateKey(key.get(), pkcs8, error);
}

bool ReadPkcs12File(const std::string& path, const char* password, KeyPair* out,
                    std::string* error) {
    SecretBytes contents;
    if (!ReadWholeFile(path, &contents, error)) return false;
    BioPtr bio = MemoryBio(contents);
    Pkcs12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    ERR_clear_error();
    if (!p12) {
        *error = "not a PKCS #12 file";
        return false;
    }

    // Files written by older tools use RC2 or 3DES with SHA-1, which OpenSSL 3 keeps in its
    // legacy provider; load it beside the default one for the length of this call.
    ProviderPtr legacy(OSSL_PROVIDER_try_load(nullptr, "legacy", 1));
    ERR_clear_error();

    const char* pass = password;
    // With a MAC, the password is proven before parsing: a given one must verify, and without one
    // an empty string and then a null password are tried, the two forms of no password. Without a
    // MAC, a missing password is parsed as an empty string.
    if (PKCS12_mac_present(p12.get())) {
        if (password) {
            // -1 lets OpenSSL take the length from the C string.
            if (!PKCS12_verify_mac(p12.get(), password, -1)) {
                ERR_clear_error();
                *error = "wrong password for the PKCS #12 file";
                return false;
            }
        } else if (PKCS12_verify_mac(p12.get(), "", 0)) {
            pass = "";
        } else if (PKCS12_verify_mac(p12.get(), nullptr, 0)) {
            pass = nullptr;
        } else {
            ERR_clear_error();
            *error = "the PKCS #12 file is protected by a password (give it with --password)";
            return false;
        }
    } else if (!pass) {
        pass = "";
    }

    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    // The raw outputs go into owners at once, so each is freed on every return below.
    const int parsed = PKCS12_parse(p12.get(), pass, &rawKey, &rawCert, &rawCa);
    PkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    CaStackPtr ca(rawCa);
    if (!parsed) {
        *error = "cannot decrypt the PKCS #12 file: " + LibraryReason("wrong password or damaged file");
        return false;
    }
    ERR_clear_error();
    if (!key) {
        *error = "the PKCS #12 file holds no private key";
        return false;
    }
    if (!cert) {
        *error = "the PKCS #12 file holds no certificate for its private key";
        return false;
    }
    out->keyAlgorithm = KeyAlgorithm(key.get());
    // Both encodings must succeed; on failure error holds the reason from whichever one failed.
    return EncodeCertificate(cert.get(), &out->certificate, error) &&
           EncodePrivateKey(key.get(), &out->privateKey, error);
}

bool KeyMatchesCertificate(const std::vector<BYTE>& certificate, const SecretBytes& pkcs8,
                           std::string* error) {
    const unsigned char* at = certificate.data();
    X509Ptr cert(d2i_X509(nullptr, &at, static_cast<long>(certificate.size())));
    // The PKCS #8 bytes are decoded back into a key so it can be compared with the certificate's
    // public key.
    PkeyPtr key = DecodePrivateKey(pkcs8);
    const EVP_PKEY* publicKey = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (!publicKey || !key) {
        ERR_clear_error();
        *error = "cannot decode the certificate or the private key";
        return false;
    }
    // Only a result of 1 counts as a match; 0 or a negative result is a mismatch.
    const bool matches = EVP_PKEY_eq(publicKey, key.get()) == 1;
    ERR_clear_error();
    if (!matches) *error = "the private key does not belong to the certificate";
    return matches;
}

}  // namespace npqcert
