// Reading the files a user brings: PKCS #12 bundles, PEM or DER certificates and PEM private keys.
// The only part of npq-cert that speaks OpenSSL; everything else goes through the pal/ API.
#pragma once

#include <string>
#include <vector>

#include "pal/types.h"

namespace npqcert {

// Bytes that hold key material or a password; wiped when released.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(const std::string& text);
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    void Assign(const BYTE* data, std::size_t size);
    void Wipe();
    const BYTE* Data() const { return m_bytes.data(); }
    BYTE* Data() { return m_bytes.data(); }
    std::size_t Size() const { return m_bytes.empty() ? 0 : m_bytes.size() - 1; }
    bool Empty() const { return Size() == 0; }
    // The bytes as a zero-terminated narrow string (for passwords).
    const char* CString() const;

private:
    std::vector<BYTE> m_bytes;  // the data and one terminating zero, or nothing
};

// Wipes a caller's string or memory in place (a password taken from the command line).
void WipeString(std::string& text);
void WipeMemory(void* data, std::size_t size);

// A certificate with its private key, ready for a provider.
struct KeyPair {
    std::vector<BYTE> certificate;  // DER
    SecretBytes privateKey;         // PKCS #8 PrivateKeyInfo, DER
    std::string keyAlgorithm;       // "RSA", "SM2", or the library's name of another type
};

// Each returns true on success; on failure false with a one-line reason in *error (no trailing
// full stop, no file name) and *out partly filled at most.

// The first certificate of a PEM file ("CERTIFICATE") or, failing that, of a DER file.
bool ReadCertificateFile(const std::string& path, std::vector<BYTE>* der, std::string* error);
// An unencrypted PEM private key (PKCS #8, or the traditional RSA and EC forms) as PKCS #8 DER.
bool ReadPrivateKeyFile(const std::string& path, SecretBytes* pkcs8, std::string* algorithm,
                        std::string* error);
// The key and the certificate that belongs to it from a PKCS #12 file. password may be null:
// then an empty and an absent password are tried.
bool ReadPkcs12File(const std::string& path, const char* password, KeyPair* out,
                    std::string* error);
// True when the public half of pkcs8 is the certificate's public key; *error says why not.
bool KeyMatchesCertificate(const std::vector<BYTE>& certificate, const SecretBytes& pkcs8,
                           std::string* error);

}  // namespace npqcert
