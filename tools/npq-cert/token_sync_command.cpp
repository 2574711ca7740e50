// token sync: the RSA certificates on the inserted tokens into the current user's MY, each linked
// to its key on the token, as a desktop does when a card is inserted. A copy the user linked to a
// key of another provider stays as it is. Everything goes through the
// token provider with CRYPT_SILENT: reading certificates never needs a PIN.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/npq-cert/cert_text.h"
#include "tools/npq-cert/container_walk.h"
#include "tools/npq-cert/handles.h"
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/text.h"
#include "tools/npq-cert/token_commands.h"

namespace npqcert {
namespace {

constexpr char kRsaKeyOid[] = "1.2.840.113549.1.1.1";
constexpr const WCHAR* kTokenProvider = pal::kTokenProviderName;

struct TokenCertificate {
    CertificateHandle cert;
    DWORD keySpec = 0;
};

// The container's first key with a certificate, the signature key before the exchange key; an
// empty handle when it has none.
TokenCertificate CertificateOfContainer(HCRYPTPROV context) {
    for (const DWORD keySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
        KeyHandle key;
        if (!CryptGetUserKey(context, keySpec, key.Put())) continue;
        CertificateHandle cert = KeyCertificate(key.Get());
        if (cert) return {std::move(cert), keySpec};
    }
    return {};
}

bool IsRsa(PCCERT_CONTEXT cert) {
    const char* oid = cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    return oid && std::strcmp(oid, kRsaKeyOid) == 0;
}

// Adds cert to store linked to container, or links the copy the store has when that copy is not
// linked to a key or is linked to the token provider already. A copy linked to another provider's
// key is the user's own and is left as it is: *kept then names that key. Nothing that was in the
// store is ever deleted. Returns 0 or the failing call's status.
HRESULT AddLinked(HCERTSTORE store, PCCERT_CONTEXT cert, const std::string& container, DWORD keySpec,
                  KeyLink* kept) {
    CertificateHandle stored(
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr));
    const bool earlier = static_cast<bool>(stored);
    KeyLink link;
    if (earlier && KeyLinkOf(stored.Get(), &link) && link.provider != Narrow(kTokenProvider)) {
        *kept = link;
        return S_OK;
    }
    if (!earlier && !CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, stored.Put()))
        return LastErrorCode();
    if (!LinkToKey(stored.Get(), kTokenProvider, Wide(container), keySpec)) {
        const HRESULT code = LastErrorCode();
        if (!earlier) CertDeleteCertificateFromStore(stored.Detach());  // only the copy added here
        return code;
    }
    return S_OK;
}

}  // namespace

int CommandTokenSync() {
    const std::string provider = Narrow(kTokenProvider);
    ProviderHandle walk;
    if (!CryptAcquireContextW(walk.Put(), nullptr, kTokenProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return FailCode("cannot open the provider \"" + provider + "\"", LastErrorCode());
    std::vector<std::string> containers;
    if (const HRESULT code = ContainerNames(walk.Get(), &containers))
        return FailCode("cannot list the tokens' containers", code);
    walk.Reset();

    StoreHandle store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, W("MY")));
    if (!store) return FailCode("cannot open the current user's store MY", LastErrorCode());
    int status = kExitOk;
    int added = 0;
    for (const std::string& container : containers) {
        const std::u16string name = Wide(container);
        ProviderHandle context;
        if (!CryptAcquireContextW(context.Put(), name.c_str(), kTokenProvider, PROV_RSA_FULL, CRYPT_SILENT)) {
            status = FailCode("cannot open the container " + container, LastErrorCode());
            continue;
        }
        const TokenCertificate found = CertificateOfContainer(context.Get());
        if (!found.cert || !IsRsa(found.cert.Get())) continue;  // SM2 keys are found in their containers
        KeyLink kept;
        if (const HRESULT code = AddLinked(store.Get(), found.cert.Get(), container, found.keySpec, &kept)) {
            status = FailCode("cannot add the certificate of " + container + " to the current user's store MY", code);
            continue;
        }
        if (!kept.provider.empty()) {
            std::printf("kept %s\tcontainer=%s\tthe copy in MY is linked to provider=%s container=%s; not replaced\n",
                        Thumbprint(found.cert.Get()).c_str(), container.c_str(), kept.provider.c_str(),
                        kept.container.c_str());
            continue;
        }
        ++added;
        std::printf("added %s\tcontainer=%s\tkeyspec=%s\n", Thumbprint(found.cert.Get()).c_str(), container.c_str(),
                    KeySpecName(found.keySpec));
    }
    if (added == 0 && status == kExitOk) std::puts("no RSA certificate on the inserted tokens");
    return status;
}

}  // namespace npqcert
