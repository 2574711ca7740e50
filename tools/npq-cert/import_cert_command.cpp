// import-cert: a certificate without a key (a CA's, typically) into a system store.
#include "tools/npq-cert/cert_text.h"
#include "tools/npq-cert/commands.h"
#include "tools/npq-cert/handles.h"
#include "tools/npq-cert/key_files.h"
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/text.h"

namespace npqcert {

// Parses the certificate before any store is opened, then adds it with CERT_STORE_ADD_NEW so an
// existing copy is reported rather than replaced.
int CommandImportCert(const std::string& file, const StoreLocation& location) {
    std::vector<BYTE> der;
    std::string error;
    if (!ReadCertificateFile(file, &der, &error)) return Fail(file + ": " + error);
    CertificateHandle cert(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size())));
    if (!cert) return FailCode(file + ": the certificate cannot be read", LastErrorCode());
    const std::u16string name = Wide(location.name);
    // An empty name is refused here instead of being passed to CertOpenStore.
    if (name.empty()) return Fail("the store name is empty");
    const DWORD flags = location.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    StoreHandle store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name.c_str()));
    const std::string title = (location.machine ? "the local machine's store " : "the current user's store ") +
                              location.name;
    if (!store) return FailCode("cannot open " + title, LastErrorCode());
    if (!CertAddCertificateContextToStore(store.Get(), cert.Get(), CERT_STORE_ADD_NEW, nullptr)) {
        // Captured before any other call, so the code reflects the failed add.
        const HRESULT code = LastErrorCode();
        // CERT_STORE_ADD_NEW reports a duplicate this way; it gets its own message without the
        // code.
        if (code == CRYPT_E_EXISTS) return Fail(file + ": the certificate is already in " + title);
        return FailCode("cannot add " + file + " to " + title, code);
    }
    return kExitOk;
}

}  // namespace npqcert
