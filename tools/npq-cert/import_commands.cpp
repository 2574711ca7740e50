// import-pfx and import-container: a key into a provider's container, its certificate beside it
// and, for import-pfx, into the current user's MY store. Everything is checked before the first
// write, and a container made here is deleted again when a later step fails.
#include <cstdio>
#include <cstring>
#include <random>

#include "providers/provider_interface.h"
#include "tools/npq-cert/cert_text.h"
#include "tools/npq-cert/commands.h"
#include "tools/npq-cert/handles.h"
#include "tools/npq-cert/key_files.h"
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/text.h"

namespace npqcert {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::string Quoted(const std::u16string& text) { return "\"" + Narrow(text) + "\""; }

// Deletes a container this command created, unless the import went through.
class ContainerRollback {
public:
    ContainerRollback(const std::u16string& provider, const std::u16string& container)
        : m_provider(provider), m_container(container) {}
    ContainerRollback(const ContainerRollback&) = delete;
    ContainerRollback& operator=(const ContainerRollback&) = delete;
    // Deletes with CRYPT_DELETEKEYSET; its result is not checked, so the command's own status and
    // message stand.
    ~ContainerRollback() {
        if (!m_armed) return;
        HCRYPTPROV gone = 0;
        CryptAcquireContextW(&gone, m_container.c_str(), m_provider.c_str(), PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
    // Called only right after this command created the container, so an existing container is
    // never deleted; Commit after the last write keeps it.
    void Arm() { m_armed = true; }
    void Commit() { m_armed = false; }

private:
    std::u16string m_provider;
    std::u16string m_container;
    bool m_armed = false;
};

// A fresh container name, unlikely ever to repeat.
std::u16string UniqueContainerName() {
    // Four 32-bit draws give 16 bytes, so the name is "npq-" plus 32 hex digits.
    std::random_device random;
    std::string name = "npq-";
    for (int i = 0; i < 4; ++i) {
        const unsigned value = random();
        const BYTE bytes[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                               static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
        name += Hex(bytes, sizeof bytes);
    }
    // Hex writes upper case; this lowers A to F, so "npq-3FA0..." becomes "npq-3fa0...".
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return Wide(name);
}

// Makes sure the provider is registered and its module loads, before anything is written.
int CheckProvider(const std::u16string& provider) {
    ProviderHandle context;
    // CRYPT_VERIFYCONTEXT opens no container, so this only proves the provider can be loaded.
    if (!CryptAcquireContextW(context.Put(), nullptr, provider.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return FailCode("cannot open the provider " + Quoted(provider), LastErrorCode());
    return kExitOk;
}

// The certificate as pal/ reads it; on failure the message is written.
int ParseCertificate(const std::string& file, const std::vector<BYTE>& der, CertificateHandle* cert) {
    // Reset frees any certificate cert already held before taking the new one.
    cert->Reset(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    if (!*cert) return FailCode(file + ": the certificate cannot be read", LastErrorCode());
    return kExitOk;
}

// Imports the key under keySpec into the open container and stores the certificate with it.
int StoreKeyAndCertificate(const ProviderHandle& context, const SecretBytes& pkcs8, const std::string& algorithm,
                           DWORD keySpec, const std::vector<BYTE>& certificate) {
    // The blob is this header, naming key spec and length, followed at once by the PKCS #8 bytes;
    // a 1218-byte key gives sizeof header plus 1218 bytes.
    NPQ_KEY_BLOB_HEADER header{};
    header.bType = NPQ_PKCS8_PRIVATEKEYBLOB;
    header.bVersion = NPQ_KEY_BLOB_VERSION;
    header.dwKeySpec = keySpec;
    header.cbKey = static_cast<uint32_t>(pkcs8.Size());
    SecretBytes blob;
    {
        // Built in a plain vector and copied into SecretBytes; the vector is then wiped so only
        // the wiping owner keeps the key.
        std::vector<BYTE> bytes(sizeof header + pkcs8.Size());
        std::memcpy(bytes.data(), &header, sizeof header);
        std::memcpy(bytes.data() + sizeof header, pkcs8.Data(), pkcs8.Size());
        blob.Assign(bytes.data(), bytes.size());
        WipeMemory(bytes.data(), bytes.size());
    }
    KeyHandle key;
    // No wrapping key is passed, since the blob holds the PKCS #8 key as it is.
    if (!CryptImportKey(context.Get(), blob.Data(), static_cast<DWORD>(blob.Size()), 0, 0, key.Put()))
        return FailCode("the provider refused the " + algorithm + " key", LastErrorCode());
    // Keeps the DER certificate in the container with the key, where KeyCertificate reads it back.
    if (!CryptSetKeyParam(key.Get(), KP_CERTIFICATE, certificate.data(), 0))
        return FailCode("the provider cannot keep the certificate with the key", LastErrorCode());
    return kExitOk;
}

}  // namespace

// Order matters: decrypt and check everything, refuse an existing container or a certificate
// already in MY, and only then write the container, key, certificate and link. The rollback is
// armed only once the container exists.
int CommandImportPfx(PfxImport& request) {
    KeyPair pair;
    std::string error;
    {
        // The password lives in a wiping buffer for this block only, and the caller's string is
        // wiped as soon as it is copied.
        SecretBytes password;
        if (request.password) {
            password = SecretBytes(*request.password);
            WipeString(*request.password);
        }
        // A missing password is passed as null, which ReadPkcs12File treats as "try an empty one
        // and none".
        if (!ReadPkcs12File(request.file, request.password ? password.CString() : nullptr, &pair, &error))
            return Fail(request.file + ": " + error);
    }
    // Key and certificate are matched before anything is written, so a mismatched file leaves no
    // trace.
    if (!KeyMatchesCertificate(pair.certificate, pair.privateKey, &error)) return Fail(request.file + ": " + error);
    CertificateHandle cert;
    if (const int status = ParseCertificate(request.file, pair.certificate, &cert)) return status;

    // An empty provider falls back to the shipped RSA provider's name.
    const std::u16string provider = request.provider.empty() ? std::u16string(pal::kRsaSoftProviderName)
                                                             : Wide(request.provider);
    if (const int status = CheckProvider(provider)) return status;
    const std::u16string container = request.container.empty() ? UniqueContainerName() : Wide(request.container);
    // Constructed unarmed: on the early returns below nothing has been created, so nothing is
    // deleted.
    ContainerRollback rollback(provider, container);
    ProviderHandle context;
    // Opening without flags succeeds only when the container exists, which import-pfx refuses.
    if (CryptAcquireContextW(context.Put(), container.c_str(), provider.c_str(), PROV_RSA_FULL, 0))
        return Fail("the container " + Quoted(container) + " of " + Quoted(provider) + " already exists");

    // A certificate already in MY keeps its key link; importing it again would orphan a key.
    StoreHandle store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, W("MY")));
    if (!store) return FailCode("cannot open the current user's store MY", LastErrorCode());
    {
        // The certificate is looked up by its SHA-1 thumbprint in the read-only MY store.
        BYTE hash[20] = {};
        DWORD size = sizeof hash;
        if (!CertGetCertificateContextProperty(cert.Get(), CERT_SHA1_HASH_PROP_ID, hash, &size))
            return FailCode("cannot compute the certificate's thumbprint", LastErrorCode());
        CRYPT_HASH_BLOB blob{size, hash};
        CertificateHandle present(
            CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
        if (present)
            return Fail("the certificate " + Hex(hash, size) +
                        " is already in the current user's store MY (npq-cert delete MY it first)");
    }
    // The read-only store is closed; a writable one is opened only after the key is stored.
    store.Reset();

    // From here on the import writes; every failure undoes what was written.
    if (!CryptAcquireContextW(context.Put(), container.c_str(), provider.c_str(), PROV_RSA_FULL, CRYPT_NEWKEYSET))
        return FailCode("cannot create the container " + Quoted(container), LastErrorCode());
    // Armed only after CRYPT_NEWKEYSET succeeded, so a later failure deletes just the container
    // made here.
    rollback.Arm();
    if (const int status = StoreKeyAndCertificate(context, pair.privateKey, pair.keyAlgorithm, request.keySpec,
                                                  pair.certificate))
        return status;
    // Releases the provider context before the store work; the container stays and is still rolled
    // back on failure.
    context.Reset();

    store.Reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, W("MY")));
    if (!store) return FailCode("cannot open the current user's store MY", LastErrorCode());
    CertificateHandle stored;
    // CERT_STORE_ADD_NEW refuses a certificate that reached MY since the check above; stored
    // receives the store's own context so the link is set on it.
    if (!CertAddEncodedCertificateToStore(store.Get(), kEncoding, pair.certificate.data(),
                                          static_cast<DWORD>(pair.certificate.size()), CERT_STORE_ADD_NEW,
                                          stored.Put()))
        return FailCode("cannot add the certificate to the current user's store MY", LastErrorCode());
    if (!LinkToKey(stored.Get(), provider, container, request.keySpec)) {
        const HRESULT code = LastErrorCode();
        // Detach hands the context to the delete call so the handle does not free it again; the
        // armed rollback then deletes the container on return.
        CertDeleteCertificateFromStore(stored.Detach());
        return FailCode("cannot link the certificate to its key", code);
    }
    // Reached only after every write, so any earlier return deletes a container made here.
    rollback.Commit();
    std::printf("imported %s\n", CertificateLine(stored.Get()).c_str());
    return kExitOk;
}

// Unlike import-pfx, the container may already exist and gain the other key spec; only a container
// made here is rolled back, and no certificate store is touched.
int CommandImportContainer(const ContainerImport& request) {
    std::vector<BYTE> certificate;
    SecretBytes pkcs8;
    std::string algorithm;
    std::string error;
    if (!ReadCertificateFile(request.certFile, &certificate, &error)) return Fail(request.certFile + ": " + error);
    if (!ReadPrivateKeyFile(request.keyFile, &pkcs8, &algorithm, &error)) return Fail(request.keyFile + ": " + error);
    if (!KeyMatchesCertificate(certificate, pkcs8, &error))
        return Fail(request.keyFile + ": " + error + " " + request.certFile);
    CertificateHandle cert;
    if (const int status = ParseCertificate(request.certFile, certificate, &cert)) return status;

    const std::u16string provider = Wide(request.provider);
    const std::u16string container = Wide(request.container);
    if (const int status = CheckProvider(provider)) return status;
    ContainerRollback rollback(provider, container);
    ProviderHandle context;
    if (CryptAcquireContextW(context.Put(), container.c_str(), provider.c_str(), PROV_RSA_FULL, 0)) {
        // Adding the other key to a container is fine; replacing a key silently is not.
        KeyHandle existing;
        if (CryptGetUserKey(context.Get(), request.keySpec, existing.Put()))
            return Fail("the container " + Quoted(container) + " already holds " +
                        (request.keySpec == AT_KEYEXCHANGE ? "an exchange" : "a signature") + " key");
    } else if (static_cast<HRESULT>(GetLastError()) == NTE_BAD_KEYSET) {
        if (!CryptAcquireContextW(context.Put(), container.c_str(), provider.c_str(), PROV_RSA_FULL, CRYPT_NEWKEYSET))
            return FailCode("cannot create the container " + Quoted(container), LastErrorCode());
        rollback.Arm();
    } else {
        return FailCode("cannot open the container " + Quoted(container), LastErrorCode());
    }
    if (const int status = StoreKeyAndCertificate(context, pkcs8, algorithm, request.keySpec, certificate))
        return status;
    // For a container that already existed the rollback was never armed, so Commit only matters
    // for one made here.
    context.Reset();
    rollback.Commit();
    std::printf("imported %s\t%s\t%s\n", request.container.c_str(), KeySpecName(request.keySpec),
                CertificateLine(cert.Get()).c_str());
    return kExitOk;
}

}  // namespace npqcert
