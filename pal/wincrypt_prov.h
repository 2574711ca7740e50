// Cryptographic service providers: the CryptoAPI provider calls, each dispatched to the module that
// registered the provider's name (providers/provider_interface.h is the modules' contract).
//
// Differences from Windows, for every call below:
// - Providers are registered in the machine hive under
//   "SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<name>" ("Image Path" REG_SZ, "Type"
//   REG_DWORD); the module is loaded on first use and stays loaded.
// - A provider handle that is not open (closed, never issued, or a key or hash handle) gives
//   NTE_BAD_UID; a key or hash handle that is not open gives ERROR_INVALID_HANDLE. No call reads
//   through a stale handle.
// - A provider handle released while keys or hashes made from it are alive stays usable for those
//   keys and hashes; the module's context is released with the last of them.
#pragma once

#ifdef _WIN32
#include "pal/wincrypt_base.h"  // the system's providers
#else

#include <string>

#include "pal/wincrypt_base.h"
#include "pal/wincrypt_cert.h"

constexpr HRESULT NTE_BAD_HASH_STATE = MakeHresult(0x8009000C);
constexpr HRESULT NTE_BAD_PUBLIC_KEY = MakeHresult(0x80090015);
constexpr HRESULT NTE_KEYSET_NOT_DEF = MakeHresult(0x80090019);
constexpr HRESULT NTE_PROV_TYPE_ENTRY_BAD = MakeHresult(0x8009001A);
constexpr HRESULT NTE_PROV_TYPE_NO_MATCH = MakeHresult(0x8009001B);
constexpr HRESULT NTE_PROVIDER_DLL_FAIL = MakeHresult(0x8009001D);
constexpr HRESULT NTE_NOT_SUPPORTED = MakeHresult(0x80090029);

constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;

// Key blob types of this platform (CryptoAPI has none for PKCS#8); layout in provider_interface.h:
// NPQ_KEY_BLOB_HEADER { BYTE bType; BYTE bVersion; WORD reserved; DWORD dwKeySpec; DWORD cbKey; }
// followed by the DER.
constexpr DWORD NPQ_PKCS8_PRIVATEKEYBLOB_TYPE = 0x80;  // PKCS#8 PrivateKeyInfo, for CryptImportKey
constexpr DWORD NPQ_SPKI_PUBLICKEYBLOB_TYPE = 0x81;    // SubjectPublicKeyInfo, from CryptExportKey

// The provider registry: names in registry order (case-folded). dwIndex past the last provider:
// ERROR_NO_MORE_ITEMS. cbProvName is in bytes, terminator included; szProvName == null asks for
// the size; a buffer too small gives ERROR_MORE_DATA with the size needed. pdwReserved must be
// null and dwFlags 0 (ERROR_INVALID_PARAMETER, NTE_BAD_FLAGS).
BOOL CryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                         LPWSTR szProvName, DWORD* pcbProvName);

// Opens a context of the named provider. A null provider name gives NTE_PROV_TYPE_NOT_DEF (no
// default provider is kept per type); an unregistered name NTE_KEYSET_NOT_DEF; a registered type
// other than dwProvType NTE_PROV_TYPE_NO_MATCH; a module that cannot be loaded
// NTE_PROV_DLL_NOT_FOUND; one without a usable table NTE_PROVIDER_DLL_FAIL. With
// CRYPT_DELETEKEYSET *phProv is set to 0 on success.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags);

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
// pbData is an NPQ_PKCS8_PRIVATEKEYBLOB_TYPE blob; hPubKey must be 0.
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                    DWORD dwFlags, HCRYPTKEY* phKey);
// Only NPQ_SPKI_PUBLICKEYBLOB_TYPE with hExpKey 0.
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                    BYTE* pbData, DWORD* pdwDataLen);
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                      DWORD dwFlags);
// KP_CERTIFICATE only: pbData is one DER certificate, its length read from its own header.
BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptDestroyKey(HCRYPTKEY hKey);

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags);
// HP_HASHVAL only: pbData holds as many bytes as the hash object's HP_HASHSIZE.
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
// szDescription is ignored, as on current Windows.
BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen);

// CryptAcquireCertificatePrivateKey.
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;
constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x00000001;
constexpr DWORD CRYPT_ACQUIRE_USE_PROV_INFO_FLAG = 0x00000002;
constexpr DWORD CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x00000004;
constexpr DWORD CRYPT_ACQUIRE_NO_HEALING = 0x00000008;
constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;
constexpr DWORD CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG = 0x00010000;
constexpr DWORD CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG = 0x00020000;
constexpr DWORD CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x00040000;

// Opens the provider context that holds the certificate's private key: the container named by
// the certificate's CERT_KEY_PROV_INFO_PROP_ID property or, for a context without it (one made
// from bytes), by that property of the same certificate (by SHA-1) in the current user's "MY"
// store. The key of the property's key spec must exist (CryptGetUserKey). On success the caller
// releases *phCryptProvOrNCryptKey with CryptReleaseContext; *pfCallerFreeProvOrNCryptKey is
// always TRUE, since handles are never cached in the certificate (CRYPT_ACQUIRE_CACHE_FLAG is
// accepted and ignored). CRYPT_ACQUIRE_COMPARE_KEY_FLAG compares the key with the certificate's
// (NTE_BAD_PUBLIC_KEY when they differ). Fails with CRYPT_E_NO_KEY_PROPERTY when no property is
// found, NTE_BAD_FLAGS for CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG (no CNG keys here), otherwise with
// the code of CryptAcquireContextW or CryptGetUserKey. pvParameters is ignored.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);

namespace pal {

// The providers that ship with the system and their module file names.
inline constexpr const WCHAR* kRsaSoftProviderName = W("npQuarvex Software RSA Provider");
inline constexpr const WCHAR* kSm2SoftProviderName = W("npQuarvex Software SM2 Provider");
inline constexpr const char* kRsaSoftModuleFile = "libnpq_rsa_soft.so";
inline constexpr const char* kSm2SoftModuleFile = "libnpq_sm2_soft.so";
inline constexpr const WCHAR* kTokenProviderName = W("npQuarvex Token Provider");
inline constexpr const char* kTokenModuleFile = "libnpq_pkcs11.so";

// Registers (or re-registers) a provider in the machine hive. Returns ERROR_SUCCESS or the
// registry's error (ERROR_ACCESS_DENIED without root rights); ERROR_INVALID_PARAMETER for an empty
// name, a name with a backslash or an empty module path. The path is stored as given.
LONG RegisterCryptProvider(LPCWSTR name, DWORD type, const std::string& modulePath);
// Removes a provider's registration; ERROR_FILE_NOT_FOUND when it is not registered.
LONG UnregisterCryptProvider(LPCWSTR name);
// Registers the three shipped providers (type PROV_RSA_FULL) with their modules in moduleDir, made
// absolute. Each provider whose module is there is registered whatever happens to the others; the
// result is the first failure: ERROR_FILE_NOT_FOUND for a module file missing there, or the
// registry's error.
LONG RegisterShippedProviders(const std::string& moduleDir);

}  // namespace pal
#endif  // _WIN32
