// CryptAcquireCertificatePrivateKey: from a certificate to the provider context of its key.
#include <cstring>
#include <memory>
#include <vector>

#include "pal/cert_store.h"
#include "pal/wincrypt_prov.h"

namespace {

struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;

struct CertFreer {
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// A property buffer aligned for the CRYPT_KEY_PROV_INFO it holds.
using PropBuffer = std::vector<ULONG_PTR>;

bool ReadKeyProvInfo(PCCERT_CONTEXT cert, PropBuffer* buffer) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO))
        return false;
    buffer->assign((size + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR), 0);
    return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer->data(), &size) != FALSE;
}

// The same certificate in the current user's "MY" store, as Windows finds the key of a context
// made from bytes. A context that is itself an entry of that store already showed what the entry
// holds: opening and loading the whole store again would find nothing more.
bool ReadKeyProvInfoFromMyStore(PCCERT_CONTEXT cert, PropBuffer* buffer) {
    if (pal::cert::InCurrentUserMyStore(cert)) return false;
    BYTE thumbprint[20] = {};
    DWORD size = sizeof(thumbprint);
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, thumbprint, &size)) return false;
    StorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                 CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, W("MY")));
    if (!store) return false;
    CRYPT_HASH_BLOB hash{size, thumbprint};
    CertPtr found(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                             CERT_FIND_SHA1_HASH, &hash, nullptr));
    return found && ReadKeyProvInfo(found.get(), buffer);
}

// TRUE when the exported public key ends with the certificate's public key bits: the BIT STRING
// is the last element of a SubjectPublicKeyInfo.
DWORD CompareKeyWithCertificate(HCRYPTKEY key, PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (!CryptExportKey(key, 0, NPQ_SPKI_PUBLICKEYBLOB_TYPE, 0, nullptr, &size)) return GetLastError();
    std::vector<BYTE> blob(size);
    if (!CryptExportKey(key, 0, NPQ_SPKI_PUBLICKEYBLOB_TYPE, 0, blob.data(), &size)) return GetLastError();
    blob.resize(size);
    const CRYPT_BIT_BLOB& bits = cert->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    constexpr std::size_t kHeader = 12;  // NPQ_KEY_BLOB_HEADER
    if (blob.size() < kHeader + bits.cbData ||
        std::memcmp(blob.data() + blob.size() - bits.cbData, bits.pbData, bits.cbData) != 0)
        return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
    return ERROR_SUCCESS;
}

DWORD AcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, HCRYPTPROV* prov, DWORD* keySpec) {
    PropBuffer buffer;
    if (!ReadKeyProvInfo(cert, &buffer) && !ReadKeyProvInfoFromMyStore(cert, &buffer))
        return static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY);
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());

    DWORD acquireFlags = info->dwFlags & (CRYPT_MACHINE_KEYSET | CRYPT_SILENT);
    if (flags & CRYPT_ACQUIRE_SILENT_FLAG) acquireFlags |= CRYPT_SILENT;
    HCRYPTPROV handle = 0;
    if (!CryptAcquireContextW(&handle, info->pwszContainerName, info->pwszProvName, info->dwProvType, acquireFlags))
        return GetLastError();
    HCRYPTKEY key = 0;
    DWORD err = ERROR_SUCCESS;
    if (!CryptGetUserKey(handle, info->dwKeySpec, &key)) {
        err = GetLastError();
    } else {
        if (flags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) err = CompareKeyWithCertificate(key, cert);
        CryptDestroyKey(key);
    }
    if (err != ERROR_SUCCESS) {
        CryptReleaseContext(handle, 0);
        return err;
    }
    *prov = handle;
    *keySpec = info->dwKeySpec;
    return ERROR_SUCCESS;
}

}  // namespace

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey) {
    (void)pvParameters;
    DWORD err;
    if (!pCert || !phCryptProvOrNCryptKey) {
        err = static_cast<DWORD>(E_INVALIDARG);
    } else if (dwFlags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) {
        err = static_cast<DWORD>(NTE_BAD_FLAGS);
    } else {
        HCRYPTPROV prov = 0;
        DWORD keySpec = 0;
        err = AcquireCertificatePrivateKey(pCert, dwFlags, &prov, &keySpec);
        if (err == ERROR_SUCCESS) {
            *phCryptProvOrNCryptKey = prov;
            if (pdwKeySpec) *pdwKeySpec = keySpec;
            if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = TRUE;
        }
    }
    if (err != ERROR_SUCCESS) SetLastError(err);
    return err == ERROR_SUCCESS ? TRUE : FALSE;
}
