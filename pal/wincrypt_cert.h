// Certificate contexts, stores, name strings and object decoding: the CryptoAPI certificate half
// of pal/. Names, values, structures and signatures follow the Windows CryptoAPI; WCHAR is
// char16_t. Every function sets the thread's last error on failure, as on Windows.
#pragma once

#ifdef _WIN32
#include "pal/wincrypt_base.h"  // the system's certificate stores and contexts
#else

#include <cstdint>
#include <string>
#include <vector>

#include "pal/wincrypt_base.h"

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using HLOCAL = void*;

constexpr DWORD CRYPT_ASN_ENCODING = X509_ASN_ENCODING;
constexpr DWORD CERT_V1 = 0;
constexpr DWORD CERT_V2 = 1;
constexpr DWORD CERT_V3 = 2;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;

// The decoded certificate. Blobs point into the context's own copy of the encoding, except the
// serial number, which is reversed (least significant byte first, sign byte kept).
struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// ---------------------------------------------------------------------------------------------
// Contexts and properties.

// Returns a new context (reference count 1, no store) over a copy of the DER certificate, or null
// with the last error set (E_INVALIDARG for an encoding type without X509_ASN_ENCODING,
// CRYPT_E_ASN1_* for bytes that are not one well-formed certificate). The caller frees it.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
// Adds a reference and returns the same context; null in, null out.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// Drops a reference; null is allowed. Always TRUE.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// Property data follows the Windows size protocol: null pvData asks the size; a short buffer
// gives ERROR_MORE_DATA with the size needed. Missing property: CRYPT_E_NOT_FOUND.
// CERT_KEY_PROV_INFO_PROP_ID yields a CRYPT_KEY_PROV_INFO with its strings in the same buffer;
// CERT_SHA1_HASH_PROP_ID and CERT_MD5_HASH_PROP_ID are computed on demand; CERT_KEY_SPEC_PROP_ID
// falls back to the key spec of the key-provider info.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData);
constexpr DWORD CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG = 0x40000000;
// pvData: CRYPT_KEY_PROV_INFO* for the key-provider info, DWORD* for the key spec,
// CRYPT_DATA_BLOB* for the others; null deletes the property. On a context of a writable system
// store the entry's "Blob" is rewritten at once (unless CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG);
// on one of a read-only system store the call fails with E_ACCESSDENIED.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData);
// TRUE when issuer names and serial numbers are equal.
BOOL CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2);
// The extension with that OID, or null.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]);
// -1 when the time (null: now) is before NotBefore, 1 when after NotAfter, otherwise 0.
LONG CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo);
// Bit length of an RSA, EC or SM2 public key; 0 with the last error set when it cannot be read.
DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey);

// ---------------------------------------------------------------------------------------------
// Name strings.

constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
constexpr DWORD CERT_OID_NAME_STR = 2;
constexpr DWORD CERT_X500_NAME_STR = 3;
constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000;
constexpr DWORD CERT_NAME_STR_NO_PLUS_FLAG = 0x20000000;
constexpr DWORD CERT_NAME_STR_NO_QUOTING_FLAG = 0x10000000;
constexpr DWORD CERT_NAME_STR_CRLF_FLAG = 0x08000000;
constexpr DWORD CERT_NAME_STR_COMMA_FLAG = 0x04000000;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

// Returns the characters written including the terminator; with a null psz or csz 0, the size
// needed. A short buffer receives a truncated, terminated text. A name that is not DER gives 1
// (an empty text) and the last error CRYPT_E_ASN1_*.
DWORD CertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType, LPWSTR psz,
                     DWORD csz);

constexpr DWORD CERT_NAME_EMAIL_TYPE = 1;
constexpr DWORD CERT_NAME_RDN_TYPE = 2;
constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// Returns the characters written including the terminator (1 and an empty text when the
// certificate has no such name); with a null buffer or size 0, the size needed.
// pvTypePara: CERT_NAME_RDN_TYPE a DWORD* string type; CERT_NAME_ATTR_TYPE an LPCSTR OID.
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);

// ---------------------------------------------------------------------------------------------
// Object decoding.

#define X509_KEY_USAGE (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(14)))
#define X509_OCTET_STRING (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(25)))
#define X509_BITS (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(26)))
#define X509_BASIC_CONSTRAINTS2 (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(15)))
constexpr char szOID_BASIC_CONSTRAINTS2[] = "2.5.29.19";
constexpr char szOID_KEY_USAGE[] = "2.5.29.15";
constexpr char szOID_SUBJECT_KEY_IDENTIFIER[] = "2.5.29.14";
constexpr char szOID_SUBJECT_ALT_NAME2[] = "2.5.29.17";
constexpr char szOID_COMMON_NAME[] = "2.5.4.3";
constexpr char szOID_ORGANIZATIONAL_UNIT_NAME[] = "2.5.4.11";
constexpr char szOID_ORGANIZATION_NAME[] = "2.5.4.10";
constexpr char szOID_COUNTRY_NAME[] = "2.5.4.6";
constexpr char szOID_RSA_emailAddr[] = "1.2.840.113549.1.9.1";

constexpr DWORD CRYPT_DECODE_NOCOPY_FLAG = 0x1;
constexpr DWORD CRYPT_DECODE_ALLOC_FLAG = 0x8000;

constexpr BYTE CERT_DIGITAL_SIGNATURE_KEY_USAGE = 0x80;
constexpr BYTE CERT_NON_REPUDIATION_KEY_USAGE = 0x40;
constexpr BYTE CERT_KEY_ENCIPHERMENT_KEY_USAGE = 0x20;
constexpr BYTE CERT_DATA_ENCIPHERMENT_KEY_USAGE = 0x10;
constexpr BYTE CERT_KEY_AGREEMENT_KEY_USAGE = 0x08;
constexpr BYTE CERT_KEY_CERT_SIGN_KEY_USAGE = 0x04;
constexpr BYTE CERT_CRL_SIGN_KEY_USAGE = 0x02;

struct CERT_BASIC_CONSTRAINTS2_INFO {
    BOOL fCA;
    BOOL fPathLenConstraint;
    DWORD dwPathLenConstraint;
};

struct CRYPT_DECODE_PARA;  // custom allocators are not supported: pass null
using PCRYPT_DECODE_PARA = CRYPT_DECODE_PARA*;

// Decodes X509_KEY_USAGE / "2.5.29.15" / X509_BITS into a CRYPT_BIT_BLOB and
// "2.5.29.14" / X509_OCTET_STRING into a CRYPT_DATA_BLOB, "2.5.29.19" / X509_BASIC_CONSTRAINTS2
// into a CERT_BASIC_CONSTRAINTS2_INFO. Size protocol as Windows: null
// pvStructInfo asks the size; a short buffer gives ERROR_MORE_DATA. With CRYPT_DECODE_NOCOPY_FLAG
// the blob points into pbEncoded; with CRYPT_DECODE_ALLOC_FLAG pvStructInfo is a void** that
// receives a buffer to release with LocalFree. Another structure type: ERROR_FILE_NOT_FOUND.
BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                         DWORD cbEncoded, DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo,
                         DWORD* pcbStructInfo);
// Releases a buffer handed out with CRYPT_DECODE_ALLOC_FLAG; returns null.
HLOCAL LocalFree(HLOCAL hMem);

// ---------------------------------------------------------------------------------------------
// Time.

// FALSE with ERROR_INVALID_PARAMETER for a time past year 30827.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// FALSE with ERROR_INVALID_PARAMETER for a field out of range (day of week is ignored).
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// Uses the local time zone's offset at that instant (Windows uses the current offset).
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
struct TIME_ZONE_INFORMATION;
// Only the current time zone (null) is supported; another zone gives ERROR_NOT_SUPPORTED.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);

// ---------------------------------------------------------------------------------------------
// Stores.

#define CERT_STORE_PROV_MSG (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(1)))
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(2)))
#define CERT_STORE_PROV_PKCS7 (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(5)))
#define CERT_STORE_PROV_SERIALIZED (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(6)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x00002000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;
constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x2;

constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;

constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 0x00010000;
constexpr DWORD CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
constexpr DWORD CERT_FIND_EXISTING = 0x000D0000;

// Opens a store (the caller closes it):
// - CERT_STORE_PROV_MEMORY: an empty store in memory.
// - CERT_STORE_PROV_SYSTEM_W: pvPara names "MY", "CA", "ROOT" (any name works); the location
//   flag is CERT_SYSTEM_STORE_CURRENT_USER or CERT_SYSTEM_STORE_LOCAL_MACHINE. The entries are
//   read from <hive>\SOFTWARE\Microsoft\SystemCertificates\<name>\Certificates when it opens; an
//   unreadable entry is skipped. Without CERT_STORE_READONLY_FLAG the key is created if missing
//   (so opening the machine's store for writing without root rights gives ERROR_ACCESS_DENIED).
// - CERT_STORE_PROV_PKCS7: pvPara is a CRYPT_DATA_BLOB* holding a DER PKCS #7 SignedData; its
//   certificates, in their order. CERT_STORE_PROV_MSG and CERT_STORE_PROV_SERIALIZED are not
//   provided (ERROR_FILE_NOT_FOUND).
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags, const void* pvPara);
// The current user's system store of that name, read-write.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
// The store lives on while contexts of it are held. With CERT_CLOSE_STORE_CHECK_FLAG, FALSE and
// CRYPT_E_PENDING_CLOSE when some are still held (the store is closed all the same).
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// The certificate after pPrevCertContext (null: the first) in the order they were added, or null
// with CRYPT_E_NOT_FOUND at the end. Frees pPrevCertContext. The caller frees the result unless
// it passes it back in.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// The next certificate matching (CERT_FIND_ANY; CERT_FIND_SHA1_HASH with a CRYPT_HASH_BLOB*;
// CERT_FIND_EXISTING with a PCCERT_CONTEXT); frees pPrevCertContext as the enumeration does.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext);
// Adds a copy of the certificate with its properties. A certificate is "already there" when its
// SHA-1 thumbprint is. CERT_STORE_ADD_NEW then fails with CRYPT_E_EXISTS; USE_EXISTING keeps the
// present one (adding the properties it lacks); REPLACE_EXISTING replaces it; ALWAYS adds another
// copy to a memory store and replaces in a system store (one entry per thumbprint). A system
// store writes the hive at once. ppStoreContext (optional) receives the store's context.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
// Removes the certificate from its store (a system store deletes its key at once) and frees the
// context, whether or not it succeeds. A context without a store: E_INVALIDARG; a read-only
// store: E_ACCESSDENIED.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

constexpr HRESULT CRYPT_E_PENDING_CLOSE = MakeHresult(0x8009200F);

constexpr DWORD CERT_STORE_CTRL_COMMIT = 3;
// CERT_STORE_CTRL_COMMIT on any open store: TRUE. A system store here writes the hive with each
// change, so there is never anything left to write. Another control: ERROR_NOT_SUPPORTED;
// a handle that is not a store: E_INVALIDARG.
BOOL CertControlStore(HCERTSTORE hCertStore, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara);

// ---------------------------------------------------------------------------------------------
// The serialized store entry: the value "Blob" of a system store's certificate key.

namespace pal {

// One property record: identifier, reserved (1), length, value.
struct SerializedProperty {
    DWORD id = 0;
    DWORD reserved = 1;
    std::vector<BYTE> value;
};

struct SerializedStoreEntry {
    std::vector<SerializedProperty> properties;  // in their order, the certificate (32) included
};

// Parses a "Blob" value. Returns true when the bytes are a whole sequence of records (no
// truncated record, no trailing bytes) holding exactly one certificate record (32); false
// otherwise, leaving entry empty. The certificate's DER is not checked here.
bool ParseSerializedStoreEntry(const BYTE* data, DWORD size, SerializedStoreEntry& entry);
// The bytes of the records in their order; re-serializing a parsed entry gives its input back.
std::vector<BYTE> SerializeStoreEntry(const SerializedStoreEntry& entry);
// The value of the first record with that identifier, or null.
const std::vector<BYTE>* FindSerializedProperty(const SerializedStoreEntry& entry, DWORD id);

// Where a system store lives: "SOFTWARE\Microsoft\SystemCertificates\<name>\Certificates".
std::u16string SystemStoreCertificatesPath(LPCWSTR storeName);

}  // namespace pal
#endif  // _WIN32
