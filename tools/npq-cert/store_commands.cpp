// list, delete and export: the certificates of a system store.
#include <cstdio>

#include "pal/registry.h"
#include "tools/npq-cert/cert_text.h"
#include "tools/npq-cert/commands.h"
#include "tools/npq-cert/handles.h"
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/text.h"

namespace npqcert {
namespace {

std::string StoreTitle(const StoreLocation& location) {
    return (location.machine ? "the local machine's store " : "the current user's store ") + location.name;
}

// The stores the system itself uses always exist, if empty; any other name must have been
// created before, so that a mistyped name is reported instead of read as an empty store.
bool StoreExists(const StoreLocation& location, const std::u16string& name) {
    std::string upper = location.name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper == "MY" || upper == "CA" || upper == "ROOT") return true;
    HKEY key = nullptr;
    const std::u16string path = pal::SystemStoreCertificatesPath(name.c_str());
    const LONG status = RegOpenKeyExW(location.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(), 0,
                                      KEY_READ, &key);
    if (status != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Opens the store; on failure the message is written and the exit status returned.
int OpenStore(const StoreLocation& location, bool readOnly, StoreHandle* store) {
    const std::u16string name = Wide(location.name);
    if (name.empty() || !StoreExists(location, name)) return Fail(StoreTitle(location) + " does not exist");
    DWORD flags = location.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    if (readOnly) flags |= CERT_STORE_READONLY_FLAG;
    store->Reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name.c_str()));
    if (!*store) return FailCode("cannot open " + StoreTitle(location), LastErrorCode());
    return kExitOk;
}

// Finds the certificate of a thumbprint; on failure the message is written.
int FindByThumbprint(const StoreLocation& location, const StoreHandle& store, const std::string& thumbprint,
                     CertificateHandle* cert) {
    std::vector<BYTE> hash;
    if (!ParseThumbprint(thumbprint, &hash)) return Fail("not a SHA-1 thumbprint (40 hex digits): " + thumbprint);
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    cert->Reset(CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
    if (!*cert) return Fail("no certificate " + Hex(hash.data(), hash.size()) + " in " + StoreTitle(location));
    return kExitOk;
}

}  // namespace

int CommandList(const StoreLocation& location) {
    StoreHandle store;
    if (const int status = OpenStore(location, true, &store)) return status;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store.Get(), cert)) != nullptr)
        std::printf("%s\n", CertificateLine(cert).c_str());
    return kExitOk;
}

int CommandDelete(const StoreLocation& location, const std::string& thumbprint) {
    StoreHandle store;
    CertificateHandle cert;
    if (const int status = OpenStore(location, false, &store)) return status;
    if (const int status = FindByThumbprint(location, store, thumbprint, &cert)) return status;
    const std::string line = CertificateLine(cert.Get());
    // The call frees the context whether or not it succeeds.
    if (!CertDeleteCertificateFromStore(cert.Detach()))
        return FailCode("cannot delete the certificate from " + StoreTitle(location), LastErrorCode());
    std::printf("deleted %s\n", line.c_str());
    return kExitOk;
}

int CommandExport(const StoreLocation& location, const std::string& thumbprint) {
    StoreHandle store;
    CertificateHandle cert;
    if (const int status = OpenStore(location, true, &store)) return status;
    if (const int status = FindByThumbprint(location, store, thumbprint, &cert)) return status;
    const std::string pem = PemText(cert.Get());
    if (pem.empty()) return Fail("cannot encode the certificate as PEM");
    std::fputs(pem.c_str(), stdout);
    return kExitOk;
}

}  // namespace npqcert
