// CryptoAPI types and constants shared by the certificate-store and provider halves of pal/.
// Names, values and signatures follow the Windows CryptoAPI; WCHAR is char16_t.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>

#include "pal/types.h"

// The SM3 digest of the SM2 providers, which the SDK does not name.
#ifndef CALG_SM3
#define CALG_SM3 (ALG_CLASS_HASH | ALG_TYPE_ANY | 15)
#endif
// ALG_CLASS_HASH is 0x8000 and ALG_TYPE_ANY is 0, so the macro gives 0x800F, the same value the
// non-Windows branch declares; the assertion keeps both builds in agreement.
static_assert(CALG_SM3 == 0x800F);
#else

#include <cstdint>

#include "pal/types.h"

using ULONG_PTR = std::uintptr_t;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using ALG_ID = UINT;

// Encoding types.
constexpr DWORD X509_ASN_ENCODING = 0x00000001;
// Encoding types are bit flags, so X509_ASN_ENCODING | PKCS_7_ASN_ENCODING (0x00010001) carries
// both.
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// Provider types and acquisition flags.
constexpr DWORD PROV_RSA_FULL = 1;
// CRYPT_VERIFYCONTEXT sits in the high bits and the other acquisition flags in separate low bits,
// so they combine by OR without overlap.
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
constexpr DWORD CRYPT_SILENT = 0x00000040;

// Key specifications.
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

// Provider parameters.
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_IMPTYPE = 3;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_CONTAINER = 6;
// CRYPT_FIRST restarts an enumeration such as PP_ENUMCONTAINERS; CRYPT_NEXT continues it.
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_NEXT = 2;
constexpr DWORD CRYPT_IMPL_HARDWARE = 1;
constexpr DWORD CRYPT_IMPL_SOFTWARE = 2;
constexpr DWORD CRYPT_IMPL_MIXED = 3;
constexpr DWORD CRYPT_IMPL_UNKNOWN = 4;
// CRYPT_IMPL_REMOVABLE is a bit of its own that can be ORed onto the kinds above, e.g. 1 | 8 = 9.
constexpr DWORD CRYPT_IMPL_REMOVABLE = 8;

// Key and hash parameters.
constexpr DWORD KP_CERTIFICATE = 26;
constexpr DWORD HP_ALGID = 1;
// HP_HASHVAL carries the digest bytes themselves.
constexpr DWORD HP_HASHVAL = 2;
// HP_HASHSIZE reads a DWORD byte count, which is checked against a caller's digest length before
// HP_HASHVAL is set.
constexpr DWORD HP_HASHSIZE = 4;

// Algorithm identifiers.
constexpr ALG_ID CALG_MD5 = 0x8003;
// The hash identifiers share the hash class 0x8000 and differ only in the low bits.
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_SHA_256 = 0x800C;
constexpr ALG_ID CALG_SHA_384 = 0x800D;
constexpr ALG_ID CALG_SHA_512 = 0x800E;
constexpr ALG_ID CALG_SM3 = 0x800F;

// CryptoAPI result codes.
constexpr HRESULT NTE_BAD_UID = MakeHresult(0x80090001);
constexpr HRESULT NTE_BAD_HASH = MakeHresult(0x80090002);
constexpr HRESULT NTE_BAD_KEY = MakeHresult(0x80090003);
constexpr HRESULT NTE_BAD_LEN = MakeHresult(0x80090004);
constexpr HRESULT NTE_BAD_DATA = MakeHresult(0x80090005);
constexpr HRESULT NTE_BAD_SIGNATURE = MakeHresult(0x80090006);
constexpr HRESULT NTE_BAD_FLAGS = MakeHresult(0x80090009);
constexpr HRESULT NTE_BAD_TYPE = MakeHresult(0x8009000A);
constexpr HRESULT NTE_BAD_KEY_STATE = MakeHresult(0x8009000B);
constexpr HRESULT NTE_NO_KEY = MakeHresult(0x8009000D);
constexpr HRESULT NTE_NO_MEMORY = MakeHresult(0x8009000E);
constexpr HRESULT NTE_EXISTS = MakeHresult(0x8009000F);
constexpr HRESULT NTE_PERM = MakeHresult(0x80090010);
constexpr HRESULT NTE_NOT_FOUND = MakeHresult(0x80090011);
constexpr HRESULT NTE_BAD_PROVIDER = MakeHresult(0x80090013);
constexpr HRESULT NTE_BAD_PROV_TYPE = MakeHresult(0x80090014);
constexpr HRESULT NTE_BAD_KEYSET = MakeHresult(0x80090016);
constexpr HRESULT NTE_PROV_TYPE_NOT_DEF = MakeHresult(0x80090017);
constexpr HRESULT NTE_PROV_DLL_NOT_FOUND = MakeHresult(0x8009001E);
constexpr HRESULT NTE_BAD_KEYSET_PARAM = MakeHresult(0x8009001F);
constexpr HRESULT NTE_FAIL = MakeHresult(0x80090020);
constexpr HRESULT CRYPT_E_NOT_FOUND = MakeHresult(0x80092004);
constexpr HRESULT CRYPT_E_EXISTS = MakeHresult(0x80092005);
constexpr HRESULT CRYPT_E_NO_KEY_PROPERTY = MakeHresult(0x8009200B);
constexpr HRESULT CRYPT_E_BAD_MSG = MakeHresult(0x8009200D);
constexpr HRESULT CRYPT_E_ASN1_BADTAG = MakeHresult(0x8009310B);
constexpr HRESULT CRYPT_E_ASN1_EOD = MakeHresult(0x80093102);
constexpr HRESULT CRYPT_E_ASN1_CORRUPT = MakeHresult(0x80093103);

// One byte range with its length; the aliases below give this layout different roles, so any of
// them can be passed where another is expected.
struct CRYPT_DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPT_DATA_BLOB;
using CRYPT_OBJID_BLOB = CRYPT_DATA_BLOB;
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;
using CRYPT_HASH_BLOB = CRYPT_DATA_BLOB;
using PCRYPT_DATA_BLOB = CRYPT_DATA_BLOB*;

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    // cUnusedBits counts the bits of the last byte that are not part of the value, as in a DER BIT
    // STRING: 9 key-usage bits take 2 bytes with 7 unused.
    DWORD cUnusedBits;
};

// A 64-bit count of 100-nanosecond intervals split into halves: the value is dwHighDateTime * 2^32
// + dwLowDateTime.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
// Eight WORD fields leave no padding, so the layout is exactly 16 bytes.
static_assert(sizeof(SYSTEMTIME) == 16);

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};

// The key-provider property of a certificate: which provider and container hold its key.
struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    // cProvParam counts the entries at rgProvParam.
    DWORD cProvParam;
    CRYPT_KEY_PROV_PARAM* rgProvParam;
    // dwKeySpec holds AT_KEYEXCHANGE or AT_SIGNATURE; CERT_KEY_SPEC_PROP_ID falls back to it when
    // no key spec is stored.
    DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

// Certificate property identifiers (also the identifiers of the serialized property records).
constexpr DWORD CERT_KEY_PROV_HANDLE_PROP_ID = 1;
// These numbers are written into serialized store entries, so changing one would make stored
// entries unreadable.
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_MD5_HASH_PROP_ID = 4;
// The SHA-1 thumbprint serves as the certificate's hash property, so both names select the same
// record.
constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;
constexpr DWORD CERT_KEY_SPEC_PROP_ID = 6;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;
constexpr DWORD CERT_SIGNATURE_HASH_PROP_ID = 15;
constexpr DWORD CERT_KEY_IDENTIFIER_PROP_ID = 20;
constexpr DWORD CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID = 25;
// Record 32 holds the certificate's DER; a parsed serialized entry must contain exactly one.
constexpr DWORD CERT_CERT_PROP_ID = 32;
constexpr DWORD CERT_SUBJECT_PUB_KEY_BIT_LENGTH_PROP_ID = 92;
#endif  // _WIN32
