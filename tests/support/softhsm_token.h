// SoftHSM2 tokens for tests and scripts: a private token folder with its softhsm2.conf (removable
// slots), and tokens made in it through SoftHSM's own PKCS#11 functions.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

namespace npqtest {

// SoftHSM's module as Debian installs it.
inline constexpr char kSoftHsmModule[] = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";

// The function list of the PKCS#11 module at path, loaded once and kept for the process (a second
// call finds the same instance); null when it cannot be loaded.
CK_FUNCTION_LIST* ModuleFunctions(const std::string& path);

// Writes folder/softhsm2.conf with folder/tokens as the token folder (made too) and removable
// slots. Returns the configuration's path, empty when it cannot be written.
std::string WriteSoftHsmConfig(const std::string& folder);

// A SoftHSM configuration of the process's own: a temporary folder, SOFTHSM2_CONF pointing at it
// for the object's life. SoftHSM reads it when it is first initialised, so a process keeps one.
class SoftHsmFolder {
public:
    SoftHsmFolder();
    ~SoftHsmFolder();
    SoftHsmFolder(const SoftHsmFolder&) = delete;
    SoftHsmFolder& operator=(const SoftHsmFolder&) = delete;
    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// One CKA_ID's objects: an RSA or EC (SM2 included) private key, a private object as tokens keep
// keys, with its public key object, and a certificate (a public object).
struct TokenObjects {
    std::vector<unsigned char> id;
    EVP_PKEY* key = nullptr;                   // none: no key objects
    std::vector<unsigned char> certificate;    // DER; empty: no certificate object
    bool alwaysAuthenticate = false;           // CKA_ALWAYS_AUTHENTICATE on the private key
    bool canSign = true;                       // CKA_SIGN on the private key
};

struct TokenSpec {
    std::string label;
    std::string soPin = "87654321";
    std::string userPin = "123456";
    std::vector<TokenObjects> objects;
};

// Initialises a token in SoftHSM's first free slot (C_InitToken, C_InitPIN) and creates the objects
// (C_CreateObject) under SOFTHSM2_CONF as it is now. Returns an empty text on success with the
// token's own folder in *folder (deleting it takes the token away), else what failed.
std::string CreateSoftHsmToken(const TokenSpec& spec, std::string* folder);

// Closes every session of the token labelled label, whoever opened it in this process (as a
// token reset does): the next call on such a session fails. Empty text on success.
std::string CloseTokenSessions(const std::string& label);

// A key (PEM or DER, PKCS#8 or traditional) or certificate (PEM or DER) from a file; null/empty
// when the file cannot be read.
EVP_PKEY* ReadKeyFile(const std::string& path);
std::vector<unsigned char> ReadCertificateFile(const std::string& path);

}  // namespace npqtest
