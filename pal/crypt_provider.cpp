// Provider contexts and keys, dispatched to the provider modules.
#include <string>

#include "pal/crypt_provider_dispatch.h"
#include "pal/crypt_provider_modules.h"
#include "pal/unicode.h"

using pal::csp::Call;
using pal::csp::ContextObject;
using pal::csp::CryptHandleTable;
using pal::csp::HandleKind;
using pal::csp::KeyObject;
using pal::csp::kBadKeyOrHashHandle;
using pal::csp::kBadProvHandle;
using pal::csp::Report;

namespace {

// Strict UTF-16 to UTF-8 of a zero-terminated name; a null name becomes empty.
DWORD NameToUtf8(LPCWSTR name, std::string* out) {
    // Cleared first, so a null or empty name leaves an empty string.
    out->clear();
    if (!name || !*name) return ERROR_SUCCESS;
    // With -1 the count includes the terminator. WC_ERR_INVALID_CHARS makes unpaired surrogates
    // fail instead of being replaced.
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return GetLastError();
    out->assign(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, out->data(), n, nullptr, nullptr) != n)
        return GetLastError();
    out->pop_back();  // the terminator
    return ERROR_SUCCESS;
}

// Steps: read the provider's registration, require the registered type to match, load its module,
// and convert both names. Then the module's context is wrapped in a shared ContextObject and given
// a handle in the table.
DWORD AcquireContext(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                     DWORD dwFlags) {
    if (!szProvider || !*szProvider) return static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF);
    DWORD registeredType = 0;
    std::string imagePath;
    DWORD err = pal::csp::ReadProviderRegistration(szProvider, &registeredType, &imagePath);
    if (err != ERROR_SUCCESS) return err;
    if (registeredType != dwProvType) return static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH);
    const pal::csp::ProviderModule* module = nullptr;
    if ((err = pal::csp::LoadProviderModule(imagePath, &module)) != ERROR_SUCCESS) return err;

    std::string provider;
    std::string container;
    if ((err = NameToUtf8(szProvider, &provider)) != ERROR_SUCCESS) return err;
    // A container name that will not convert is reported as NTE_BAD_KEYSET_PARAM, not as the
    // conversion error.
    if ((err = NameToUtf8(szContainer, &container)) != ERROR_SUCCESS) return static_cast<DWORD>(NTE_BAD_KEYSET_PARAM);

    NPQ_PROV_CTX ctx = nullptr;
    // A null container stays null for the module, unlike an empty one.
    err = module->functions->AcquireContext(provider.c_str(), szContainer ? container.c_str() : nullptr, dwFlags,
                                            &ctx);
    if (err != ERROR_SUCCESS) return err;
    // Deleting a key set issues no handle, so *phProv stays 0 as CryptAcquireContextW set it.
    if (dwFlags & CRYPT_DELETEKEYSET) {
        if (ctx) module->functions->ReleaseContext(ctx, 0);  // a module that handed one out anyway
        return ERROR_SUCCESS;
    }
    auto object = std::make_shared<ContextObject>();
    object->module = module;
    object->ctx = ctx;
    HCRYPTPROV handle = CryptHandleTable::Instance().Insert(HandleKind::Context, object);
    if (!handle) return static_cast<DWORD>(NTE_NO_MEMORY);
    *phProv = handle;
    return ERROR_SUCCESS;
}

// The length of one DER element from its own header, or 0 when the header is malformed.
DWORD DerElementLength(const BYTE* p) {
    // Only a SEQUENCE is accepted, with at most three length bytes so the sum fits a DWORD.
    // Examples: 30 05 gives 7, and 30 82 01 2C gives 2 + 2 + 300 = 304.
    if (p[0] != 0x30) return 0;
    BYTE first = p[1];
    if (first < 0x80) return 2u + first;
    unsigned count = first & 0x7Fu;
    if (count == 0 || count > 3) return 0;  // indefinite, or beyond any certificate we keep
    DWORD length = 0;
    for (unsigned i = 0; i < count; ++i) length = (length << 8) | p[2 + i];
    return 2u + count + length;
}

}  // namespace

namespace pal::csp {

// The key object holds a shared reference to its context, so the module's context outlives
// CryptReleaseContext while any key still uses it.
DWORD IssueKeyHandle(const std::shared_ptr<ContextObject>& context, NPQ_PROV_KEY key, HCRYPTKEY* out) {
    auto object = std::make_shared<KeyObject>();
    object->context = context;
    object->key = key;
    HCRYPTKEY handle = CryptHandleTable::Instance().Insert(HandleKind::Key, std::move(object));
    if (!handle) return static_cast<DWORD>(NTE_NO_MEMORY);
    *out = handle;
    return ERROR_SUCCESS;
}

}  // namespace pal::csp

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
    if (!phProv) return Report(ERROR_INVALID_PARAMETER);
    *phProv = 0;
    return Report(AcquireContext(phProv, szContainer, szProvider, dwProvType, dwFlags));
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    // The handle is checked before the flags, so a bad handle is what gets reported.
    if (!CryptHandleTable::Instance().LookupContext(hProv)) return Report(kBadProvHandle);
    if (dwFlags != 0) return Report(static_cast<DWORD>(NTE_BAD_FLAGS));
    // The module's context goes with the last key or hash that still refers to it.
    return Report(CryptHandleTable::Instance().Remove(HandleKind::Context, hProv) ? ERROR_SUCCESS : kBadProvHandle);
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    auto context = CryptHandleTable::Instance().LookupContext(hProv);
    if (!context) return Report(kBadProvHandle);
    if (!pdwDataLen) return Report(ERROR_INVALID_PARAMETER);
    return Report(Call(*context, &NPQ_PROVIDER_FUNCTIONS::GetProvParam, dwParam, pbData, pdwDataLen, dwFlags));
}

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
    auto context = CryptHandleTable::Instance().LookupContext(hProv);
    if (!context) return Report(kBadProvHandle);
    if (!phKey) return Report(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    // GenKey may be absent from a module's table, so it is checked before the call.
    if (!context->module->functions->GenKey) return Report(static_cast<DWORD>(NTE_NOT_SUPPORTED));
    NPQ_PROV_KEY key = nullptr;
    DWORD err = Call(*context, &NPQ_PROVIDER_FUNCTIONS::GenKey, Algid, dwFlags, &key);
    if (err == ERROR_SUCCESS) err = pal::csp::IssueKeyHandle(context, key, phKey);
    return Report(err);
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey) {
    auto context = CryptHandleTable::Instance().LookupContext(hProv);
    if (!context) return Report(kBadProvHandle);
    if (!pbData || !phKey) return Report(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    NPQ_PROV_KEY pubKey = nullptr;
    std::shared_ptr<KeyObject> pub;
    if (hPubKey) {
        pub = CryptHandleTable::Instance().LookupKey(hPubKey);
        if (!pub) return Report(kBadKeyOrHashHandle);
        // A public key from another context is refused, since a module's keys are passed only to
        // the context that made them.
        if (pub->context != context) return Report(static_cast<DWORD>(NTE_BAD_KEY));
        pubKey = pub->key;
    }
    NPQ_PROV_KEY key = nullptr;
    DWORD err = Call(*context, &NPQ_PROVIDER_FUNCTIONS::ImportKey, pbData, dwDataLen, pubKey, dwFlags, &key);
    if (err == ERROR_SUCCESS) err = pal::csp::IssueKeyHandle(context, key, phKey);
    return Report(err);
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen) {
    auto key = CryptHandleTable::Instance().LookupKey(hKey);
    if (!key) return Report(kBadKeyOrHashHandle);
    if (!pdwDataLen) return Report(ERROR_INVALID_PARAMETER);
    if (hExpKey) return Report(static_cast<DWORD>(NTE_BAD_KEY));  // public blobs are never wrapped
    if (!key->context->module->functions->ExportKey) return Report(static_cast<DWORD>(NTE_NOT_SUPPORTED));
    return Report(Call(*key->context, &NPQ_PROVIDER_FUNCTIONS::ExportKey, key->key, dwBlobType, dwFlags, pbData,
                       pdwDataLen));
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    auto context = CryptHandleTable::Instance().LookupContext(hProv);
    if (!context) return Report(kBadProvHandle);
    if (!phUserKey) return Report(ERROR_INVALID_PARAMETER);
    *phUserKey = 0;
    NPQ_PROV_KEY key = nullptr;
    DWORD err = Call(*context, &NPQ_PROVIDER_FUNCTIONS::GetUserKey, dwKeySpec, &key);
    if (err == ERROR_SUCCESS) err = pal::csp::IssueKeyHandle(context, key, phUserKey);
    return Report(err);
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    auto key = CryptHandleTable::Instance().LookupKey(hKey);
    if (!key) return Report(kBadKeyOrHashHandle);
    if (!pdwDataLen) return Report(ERROR_INVALID_PARAMETER);
    return Report(
        Call(*key->context, &NPQ_PROVIDER_FUNCTIONS::GetKeyParam, key->key, dwParam, pbData, pdwDataLen, dwFlags));
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    auto key = CryptHandleTable::Instance().LookupKey(hKey);
    if (!key) return Report(kBadKeyOrHashHandle);
    if (!pbData) return Report(ERROR_INVALID_PARAMETER);
    // The call carries no length; only parameters whose data delimits itself can be passed on.
    if (dwParam != KP_CERTIFICATE) return Report(static_cast<DWORD>(NTE_BAD_TYPE));
    // The length is taken from the DER header itself. For 30 82 01 2C, 304 bytes are passed on.
    DWORD size = DerElementLength(pbData);
    if (size == 0) return Report(static_cast<DWORD>(NTE_BAD_DATA));
    return Report(Call(*key->context, &NPQ_PROVIDER_FUNCTIONS::SetKeyParam, key->key, dwParam, pbData, size, dwFlags));
}

// Removing the handle from the table is the only step; an unknown or already-removed handle gives
// kBadKeyOrHashHandle.
BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    // The module's key is destroyed when the last reference goes, here or in a call still running.
    return Report(CryptHandleTable::Instance().Remove(HandleKind::Key, hKey) ? ERROR_SUCCESS : kBadKeyOrHashHandle);
}
