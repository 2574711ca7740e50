// Certificate stores: memory and PKCS #7 stores, and the system stores in real hive files under
// a temporary platform root, including entries damaged in the hive and a hive locked by another
// connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pal/registry.h"
#include "pal/wincrypt_cert.h"
#include "tests/pal/cert_fixture.h"

namespace {

using certtest::Bytes;

// Set as the last error before a call so that each following check shows the call itself wrote the
// status and did not leave an older one in place.
constexpr DWORD kPoison = 0xdeadbeef;

// Closes with flags 0, so a store is closed even while contexts taken from it are still held.
struct StoreCloser {
    void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;

struct ContextDeleter {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextDeleter>;

// Copies the certificate's encoded bytes so they can be compared after the context is freed.
Bytes Encoded(PCCERT_CONTEXT c) { return Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded); }

// The encodings of the store's certificates in enumeration order.
std::vector<Bytes> Contents(HCERTSTORE store) {
    // Passing the previous context back into the enumeration releases it, so the loop holds at
    // most one context and frees the last one when the enumeration returns null.
    std::vector<Bytes> out;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        // Every enumerated context must name the store it came from.
        EXPECT_EQ(c->hCertStore, store);
        out.push_back(Encoded(c));
    }
    // The enumeration must end with CRYPT_E_NOT_FOUND, not with a stale or other error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return out;
}

// Converts the API's BOOL to bool; when out is given, the caller owns the returned context and
// must free it.
bool Add(HCERTSTORE store, const Bytes& der, DWORD disposition, PCCERT_CONTEXT* out = nullptr) {
    return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                            disposition, out) != FALSE;
}

// The SHA-1 hash is 20 bytes, each written as two upper-case hex digits, high nibble first, giving
// 40 characters; a byte 0x3C becomes "3C". This is the key name a system store uses for an entry.
std::u16string Thumbprint(const Bytes& der) {
    ContextPtr c(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    BYTE hash[20];
    DWORD size = sizeof(hash);
    // The size is preset to the buffer's 20 bytes; a larger hash would fail this check instead of
    // overflowing.
    EXPECT_TRUE(CertGetCertificateContextProperty(c.get(), CERT_SHA1_HASH_PROP_ID, hash, &size));
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    for (BYTE b : hash) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// The certificate record is appended after any given properties, so it is always the entry's last
// record.
Bytes SerializedEntry(const Bytes& der, std::vector<pal::SerializedProperty> properties = {}) {
    pal::SerializedStoreEntry entry;
    entry.properties = std::move(properties);
    entry.properties.push_back({CERT_CERT_PROP_ID, 1, der});
    return pal::SerializeStoreEntry(entry);
}

// Every key and value of a hive file, as text, read with SQLite directly.
std::string DumpHive(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out;
    // A failed open can still hand back a connection, so it is closed before returning the marker
    // text.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "unreadable";
    }
    // Both queries are ordered so that two dumps of the same hive give the same text.
    for (const char* sql : {"SELECT id, parent, hex(name) FROM keys ORDER BY id",
                            "SELECT key, hex(name), type, hex(data) FROM vals ORDER BY key, folded"}) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                // A NULL column is written as "null" and each field ends with '|', keeping rows
                // unambiguous.
                out += text ? reinterpret_cast<const char*>(text) : "null";
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

class CertStoreTest : public ::testing::Test {
protected:
    // Each test gets its own platform root, so hives written by one test are not seen by the next.
    certtest::TempPlatformRoot root_;
};

// ---------------------------------------------------------------------------------------------
// Memory and PKCS #7 stores.

TEST_F(CertStoreTest, MemoryStoreDispositions) {
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_TRUE(store);
    const Bytes a = certtest::SimpleCertificate("A"), b = certtest::SimpleCertificate("B");
    // b is added before a, so the enumeration order below comes from the order of adding.
    ASSERT_TRUE(Add(store.get(), b, CERT_STORE_ADD_NEW));
    ASSERT_TRUE(Add(store.get(), a, CERT_STORE_ADD_NEW));
    SetLastError(kPoison);
    // A second ADD_NEW of the same encoding fails and leaves the store unchanged.
    EXPECT_FALSE(Add(store.get(), a, CERT_STORE_ADD_NEW));
    EXPECT_EQ(GetLastError(), 0x80092005u);

    // USE_EXISTING hands back the present entry and keeps its properties.
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store.get(), nullptr);
    ASSERT_NE(first, nullptr);
    // A UTF-16 "b" followed by its terminator, as four bytes.
    const BYTE nameBytes[] = {'b', 0, 0, 0};
    CRYPT_DATA_BLOB friendly{sizeof(nameBytes), const_cast<BYTE*>(nameBytes)};
    ASSERT_TRUE(CertSetCertificateContextProperty(first, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly));
    PCCERT_CONTEXT existing = nullptr;
    ASSERT_TRUE(Add(store.get(), b, CERT_STORE_ADD_USE_EXISTING, &existing));
    // USE_EXISTING returns the very same context as the enumeration, not a new copy.
    EXPECT_EQ(existing, first);
    DWORD size = 0;
    // The friendly name set on first is still present, so the existing entry was kept rather than
    // replaced.
    EXPECT_TRUE(CertGetCertificateContextProperty(existing, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
    // Both handles refer to one entry, and each needs its own free.
    CertFreeCertificateContext(existing);
    CertFreeCertificateContext(first);

    // REPLACE keeps the place in the order; ALWAYS adds a second copy at the end.
    ASSERT_TRUE(Add(store.get(), b, CERT_STORE_ADD_REPLACE_EXISTING));
    // b stays first after REPLACE_EXISTING, even though it was re-added after a.
    EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{b, a}));
    ASSERT_TRUE(Add(store.get(), b, CERT_STORE_ADD_ALWAYS));
    EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{b, a, b}));

    // The hash is taken from a standalone context of a, because the store now holds two copies of
    // b and one of a.
    BYTE hash[20];
    size = sizeof(hash);
    ContextPtr aCtx(CertCreateCertificateContext(X509_ASN_ENCODING, a.data(), static_cast<DWORD>(a.size())));
    ASSERT_TRUE(CertGetCertificateContextProperty(aCtx.get(), CERT_SHA1_HASH_PROP_ID, hash, &size));
    CRYPT_HASH_BLOB hashBlob{20, hash};
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hashBlob, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Encoded(found), a);
    // Deleting through the found context removes a from the store and frees that context.
    ASSERT_TRUE(CertDeleteCertificateFromStore(found));
    EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{b, b}));
    SetLastError(kPoison);
    // Once a is gone, a search for its hash gives null and CRYPT_E_NOT_FOUND.
    EXPECT_EQ(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hashBlob, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    SetLastError(kPoison);
    EXPECT_FALSE(CertDeleteCertificateFromStore(aCtx.release()));  // not in a store; freed all the same
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST_F(CertStoreTest, ContextsOutliveTheirClosedStore) {
    // A raw handle is used here because the store is closed by hand below.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    const Bytes a = certtest::SimpleCertificate("Held");
    PCCERT_CONTEXT held = nullptr;
    ASSERT_TRUE(Add(store, a, CERT_STORE_ADD_NEW, &held));
    PCCERT_CONTEXT again = CertDuplicateCertificateContext(held);
    SetLastError(kPoison);
    // With CHECK_FLAG the close reports failure because contexts are still held, yet the store is
    // closed and the contexts stay usable.
    EXPECT_FALSE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_PENDING_CLOSE));
    // held is freed first, so again is the last context of the closed store.
    CertFreeCertificateContext(held);
    EXPECT_EQ(Encoded(again), a);
    // The context still names the closed store's handle.
    EXPECT_EQ(again->hCertStore, store);
    // Deleting through the last context of a closed store.
    EXPECT_TRUE(CertDeleteCertificateFromStore(again));

    // A context taken out of an enumeration, then its store closed cleanly.
    StorePtr other(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_TRUE(Add(other.get(), a, CERT_STORE_ADD_NEW));
    PCCERT_CONTEXT e = CertEnumCertificatesInStore(other.get(), nullptr);
    ASSERT_NE(e, nullptr);
    // The handle is released because the close below ends the store whatever it returns; the
    // enumerated context keeps the close from reporting success.
    EXPECT_FALSE(CertCloseStore(other.release(), CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(Encoded(e), a);
    CertFreeCertificateContext(e);
}

TEST_F(CertStoreTest, Pkcs7StoreKeepsBundleOrder) {
    const std::vector<Bytes> certs = {certtest::SimpleCertificate("P1"), certtest::SimpleCertificate("P2"),
                                      certtest::SimpleCertificate("P3")};
    Bytes bundle = certtest::MakeBundle(certs);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bundle.size()), bundle.data()};
    // PKCS #7 needs both encoding types; the bundle is read into a store that lives only in
    // memory.
    StorePtr store(CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &blob));
    ASSERT_TRUE(store) << std::hex << GetLastError();
    // OpenSSL writes the certificates as a DER SET OF, sorted by encoding.
    std::vector<Bytes> sorted = certs;
    // Shorter encodings first, then equal lengths compared byte by byte.
    std::sort(sorted.begin(), sorted.end(), [](const Bytes& x, const Bytes& y) {
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    EXPECT_EQ(Contents(store.get()), sorted);

    // A bundle with no certificates opens as an empty store rather than failing.
    Bytes empty = certtest::MakeBundle({});
    blob = {static_cast<DWORD>(empty.size()), empty.data()};
    StorePtr none(CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING, 0, 0, &blob));
    ASSERT_TRUE(none);
    EXPECT_TRUE(Contents(none.get()).empty());

    Bytes notSigned = bundle;
    // When the outer length is in the two-byte 0x82 form, the content-type identifier sits one
    // byte later, at 14 instead of 13.
    notSigned[notSigned[1] == 0x82 ? 14 : 13] = 0x01;  // signedData (…7.2) becomes data (…7.1)
    // Cutting the last 10 bytes leaves the outer length claiming more data than there is.
    Bytes truncated(bundle.begin(), bundle.end() - 10);
    const struct {
        const char* label;
        Bytes bytes;
        HRESULT status;
    } cases[] = {
        {"not_signed_data", notSigned, CRYPT_E_BAD_MSG},
        {"truncated", truncated, CRYPT_E_ASN1_EOD},
        {"certificate", certs[0], CRYPT_E_ASN1_BADTAG},
    };
    // Each malformed input must make the open fail with its own status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        blob = {static_cast<DWORD>(c.bytes.size()), const_cast<BYTE*>(c.bytes.data())};
        SetLastError(kPoison);
        EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING, 0, 0, &blob), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.status));
    }
}

// ---------------------------------------------------------------------------------------------
// System stores, for both locations and the three names.

class SystemStoreTest : public CertStoreTest, public ::testing::WithParamInterface<std::tuple<DWORD, const char16_t*>> {
protected:
    // The store location is the first parameter and the store name the second.
    DWORD location() const { return std::get<0>(GetParam()); }
    LPCWSTR name() const { return std::get<1>(GetParam()); }
    // The user location maps to the user hive; every other value maps to the machine hive.
    HKEY hive() const { return location() == CERT_SYSTEM_STORE_CURRENT_USER ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
    std::string hivePath() const {
        return location() == CERT_SYSTEM_STORE_CURRENT_USER ? pal::UserHivePath() : pal::MachineHivePath();
    }
    // Extra flags are ORed into the location word, as the system provider expects.
    StorePtr Open(DWORD flags = 0) const {
        return StorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, location() | flags, name()));
    }
    std::u16string EntryPath(const std::u16string& key) const {
        return pal::SystemStoreCertificatesPath(name()) + u"\\" + key;
    }
    // Creates the entry key if needed and writes one value, to place hand-made entries in the
    // hive.
    void WriteValue(const std::u16string& key, LPCWSTR value, DWORD type, const Bytes& data) const {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(hive(), EntryPath(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(k, value, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // The first query takes only the size; a missing key or value leaves the size at 0 and gives
    // an empty result.
    Bytes ReadBlob(const std::u16string& key) const {
        HKEY k = nullptr;
        if (RegOpenKeyExW(hive(), EntryPath(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
        DWORD type = 0, size = 0;
        RegQueryValueExW(k, u"Blob", nullptr, &type, nullptr, &size);
        Bytes out(size);
        RegQueryValueExW(k, u"Blob", nullptr, &type, out.data(), &size);
        RegCloseKey(k);
        return out;
    }
};

TEST_P(SystemStoreTest, AddEnumerateDeletePersist) {
    // Names picked so that the thumbprints' order is not the order of adding.
    std::vector<Bytes> certs;
    // Four certificates are added in this order, and the enumeration must follow it.
    for (const char* n : {"S1", "S2", "S3", "S4"}) certs.push_back(certtest::SimpleCertificate(n));
    {
        StorePtr store = Open();
        ASSERT_TRUE(store) << std::hex << GetLastError();
        EXPECT_TRUE(Contents(store.get()).empty());
        for (const Bytes& c : certs) ASSERT_TRUE(Add(store.get(), c, CERT_STORE_ADD_NEW)) << std::hex << GetLastError();
        SetLastError(kPoison);
        // ADD_NEW of a certificate already present fails, as in the memory store.
        EXPECT_FALSE(Add(store.get(), certs[1], CERT_STORE_ADD_NEW));
        EXPECT_EQ(GetLastError(), 0x80092005u);
        PCCERT_CONTEXT existing = nullptr;
        ASSERT_TRUE(Add(store.get(), certs[1], CERT_STORE_ADD_USE_EXISTING, &existing));
        EXPECT_EQ(Encoded(existing), certs[1]);
        // The returned context belongs to this store, so deleting through it changes the hive.
        EXPECT_EQ(existing->hCertStore, store.get());
        EXPECT_TRUE(CertDeleteCertificateFromStore(existing));
        EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{certs[0], certs[2], certs[3]}));
        // The hive holds the entry under its thumbprint, the certificate as the last record.
        pal::SerializedStoreEntry entry;
        // Each entry's key is the certificate's thumbprint.
        const Bytes blob = ReadBlob(Thumbprint(certs[2]));
        ASSERT_TRUE(pal::ParseSerializedStoreEntry(blob.data(), static_cast<DWORD>(blob.size()), entry));
        EXPECT_EQ(entry.properties.back().id, CERT_CERT_PROP_ID);
        EXPECT_EQ(entry.properties.back().value, certs[2]);
        // A deleted certificate's key is gone from the hive.
        EXPECT_TRUE(ReadBlob(Thumbprint(certs[1])).empty());
        // Every change is in the hive already: a commit succeeds and writes nothing.
        const std::string written = DumpHive(hivePath());
        // The commit must succeed and leave the dump unchanged.
        EXPECT_TRUE(CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr));
        EXPECT_EQ(DumpHive(hivePath()), written);
    }
    {
        StorePtr again = Open();
        ASSERT_TRUE(again);
        // Reopening gives the same entries in the same order, so the order is kept in the hive.
        EXPECT_EQ(Contents(again.get()), (std::vector<Bytes>{certs[0], certs[2], certs[3]}));
        // Re-adding a deleted certificate puts it last.
        ASSERT_TRUE(Add(again.get(), certs[1], CERT_STORE_ADD_NEW));
    }
    StorePtr readOnly = Open(CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(Contents(readOnly.get()), (std::vector<Bytes>{certs[0], certs[2], certs[3], certs[1]}));
    // The hive is dumped before the refused changes, so any partial write would show.
    const std::string before = DumpHive(hivePath());
    SetLastError(kPoison);
    // A read-only store refuses additions, property changes and deletions alike with
    // E_ACCESSDENIED.
    EXPECT_FALSE(Add(readOnly.get(), certtest::SimpleCertificate("S5"), CERT_STORE_ADD_NEW));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(readOnly.get(), nullptr);
    ASSERT_NE(first, nullptr);
    CRYPT_DATA_BLOB value{0, nullptr};
    SetLastError(kPoison);
    EXPECT_FALSE(CertSetCertificateContextProperty(first, CERT_FRIENDLY_NAME_PROP_ID, 0, &value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
    SetLastError(kPoison);
    EXPECT_FALSE(CertDeleteCertificateFromStore(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
    EXPECT_EQ(DumpHive(hivePath()), before);
}

TEST_P(SystemStoreTest, KeyProviderPropertyRoundTrip) {
    const Bytes der = certtest::SimpleCertificate("Keyed");
    // A non-ASCII container name checks that UTF-16 text survives the round trip.
    std::u16string container = u"容器-1", provider = u"Test Provider";
    BYTE paramData[] = {1, 2, 3, 4, 5};
    CRYPT_KEY_PROV_PARAM param{7, paramData, sizeof(paramData), 0x10};
    // The fields are the container, the provider, the provider type, the flags, one parameter, its
    // array and the key spec.
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 24, 0x20, 1, &param, 2};
    {
        StorePtr store = Open();
        ASSERT_TRUE(store);
        PCCERT_CONTEXT ctx = nullptr;
        ASSERT_TRUE(Add(store.get(), der, CERT_STORE_ADD_NEW, &ctx));
        // The property is set through the context of a writable store, so it is stored in the
        // hive.
        ASSERT_TRUE(CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        CertFreeCertificateContext(ctx);
    }
    // A fresh read-only store must read the property back from the hive.
    StorePtr store = Open(CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(store);
    ContextPtr ctx(CertEnumCertificatesInStore(store.get(), nullptr));
    ASSERT_TRUE(ctx);
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    // Rounds the byte size up to whole 8-byte elements, so a size of 93 gets 12 elements, 96
    // bytes, with the alignment the structure's pointers need.
    std::vector<std::uint64_t> buffer((size + 7) / 8);  // aligned for the structure
    // A size one byte short must fail with ERROR_MORE_DATA.
    DWORD shortSize = size - 1;
    SetLastError(kPoison);
    EXPECT_FALSE(CertGetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &shortSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    // The structure and the data its fields point to are read straight from the returned buffer.
    const auto* got = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(std::u16string(got->pwszContainerName), container);
    EXPECT_EQ(std::u16string(got->pwszProvName), provider);
    EXPECT_EQ(got->dwProvType, 24u);
    EXPECT_EQ(got->dwFlags, 0x20u);
    EXPECT_EQ(got->dwKeySpec, 2u);
    ASSERT_EQ(got->cProvParam, 1u);
    EXPECT_EQ(got->rgProvParam[0].dwParam, 7u);
    EXPECT_EQ(got->rgProvParam[0].dwFlags, 0x10u);
    EXPECT_EQ(Bytes(got->rgProvParam[0].pbData, got->rgProvParam[0].pbData + got->rgProvParam[0].cbData),
              Bytes(std::begin(paramData), std::end(paramData)));
    DWORD spec = 0;
    size = sizeof(spec);
    // The key spec is readable as its own property with the same value, though only the key
    // provider info was set.
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx.get(), CERT_KEY_SPEC_PROP_ID, &spec, &size));
    EXPECT_EQ(spec, 2u);
}

// Entries damaged in the hive are skipped, every other entry is read, and neither opening the
// store nor adding to it changes a damaged entry.
TEST_P(SystemStoreTest, DamagedEntriesAreSkippedAndKept) {
    const Bytes good = certtest::SimpleCertificate("Good");
    const Bytes foreign = certtest::SimpleCertificate("Foreign");
    // The intact entry; each damaged variant below is made from it or from SerializedEntry.
    const Bytes blob = SerializedEntry(good);
    Bytes garbled = blob;
    garbled[8] = 0xF0;  // the first record's length runs past the end
    garbled[11] = 0xFF;
    // An extra certificate record before the real one gives an entry with two certificates.
    Bytes twoCerts = SerializedEntry(good, {{CERT_CERT_PROP_ID, 1, good}});
    const struct {
        const char16_t* key;
        DWORD type;
        Bytes bytes;
    } damaged[] = {
        {u"0001-TRUNCATED", REG_BINARY, Bytes(blob.begin(), blob.end() - 5)},
        {u"0002-HEADER-ONLY", REG_BINARY, Bytes(blob.begin(), blob.begin() + 7)},
        {u"0003-GARBLED", REG_BINARY, garbled},
        {u"0004-NOT-DER", REG_BINARY, SerializedEntry(Bytes{'n', 'o', 't', ' ', 'D', 'E', 'R'})},
        {u"0005-TRUNCATED-DER", REG_BINARY, SerializedEntry(Bytes(good.begin(), good.end() - 1))},
        {u"0006-TWO-CERTS", REG_BINARY, twoCerts},
        {u"0007-NO-CERT", REG_BINARY, pal::SerializeStoreEntry({{{CERT_FRIENDLY_NAME_PROP_ID, 1, {'x', 0}}}})},
        {u"0008-EMPTY", REG_BINARY, {}},
        {u"0009-STRING", REG_SZ, blob},
    };
    // Every damaged entry is stored under the value name "Blob", with its own registry type.
    for (const auto& d : damaged) WriteValue(d.key, u"Blob", d.type, d.bytes);
    // This key has a value but no "Blob" at all.
    WriteValue(u"0010-NO-BLOB", u"Seq", REG_BINARY, {1, 2, 3});
    // A sound entry written by another tool (no "Seq"), under a name that is not its thumbprint.
    // Its large property (past the first read's buffer) comes through whole.
    Bytes large(10000);
    // Multiplying by 7 gives a changing pattern, so any shifted or repeated chunk would fail the
    // comparison.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 7);
    WriteValue(u"FFFF-FOREIGN", u"Blob", REG_BINARY,
               SerializedEntry(foreign, {{CERT_KEY_IDENTIFIER_PROP_ID, 1, large}}));

    // The dump taken here is compared after the store is opened, to show that reading changes
    // nothing.
    const std::string before = DumpHive(hivePath());
    {
        SetLastError(kPoison);
        StorePtr store = Open();
        ASSERT_TRUE(store) << std::hex << GetLastError();
        // Only the foreign entry comes through; every damaged one is skipped.
        EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{foreign}));
        ContextPtr first(CertEnumCertificatesInStore(store.get(), nullptr));
        ASSERT_TRUE(first);
        DWORD size = 0;
        // The first call returns only the size, and the second fetches the whole value into a
        // buffer of that size.
        ASSERT_TRUE(CertGetCertificateContextProperty(first.get(), CERT_KEY_IDENTIFIER_PROP_ID, nullptr, &size));
        Bytes value(size);
        ASSERT_TRUE(CertGetCertificateContextProperty(first.get(), CERT_KEY_IDENTIFIER_PROP_ID, value.data(), &size));
        EXPECT_EQ(value, large);
    }
    // Opening and enumerating the store left the hive byte for byte as it was.
    EXPECT_EQ(DumpHive(hivePath()), before);
    {
        StorePtr store = Open();
        ASSERT_TRUE(store);
        // ADD_NEW succeeds although damaged entries hold the same certificate, so skipped entries
        // do not count as duplicates.
        ASSERT_TRUE(Add(store.get(), good, CERT_STORE_ADD_NEW));
        // The new certificate follows the foreign entry in the order.
        EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{foreign, good}));
        // Deleting the foreign entry removes its own key, whatever its name.
        ContextPtr first(CertEnumCertificatesInStore(store.get(), nullptr));
        ASSERT_TRUE(first);
        EXPECT_TRUE(CertDeleteCertificateFromStore(first.release()));
    }
    // Each damaged entry must keep both its registry type and its bytes after the add and the
    // delete.
    for (const auto& d : damaged) {
        SCOPED_TRACE(certtest::Utf8(d.key));
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(hive(), EntryPath(d.key).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExW(k, u"Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        Bytes value(size);
        ASSERT_EQ(RegQueryValueExW(k, u"Blob", nullptr, &type, value.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, d.type);
        EXPECT_EQ(value, d.bytes);
        RegCloseKey(k);
    }
    HKEY k = nullptr;
    // The foreign entry's key was removed although its name is not a thumbprint.
    EXPECT_EQ(RegOpenKeyExW(hive(), EntryPath(u"FFFF-FOREIGN").c_str(), 0, KEY_READ, &k),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    StorePtr store = Open(CERT_STORE_READONLY_FLAG);
    // Only the certificate added above remains readable.
    EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{good}));
}

// Another connection holds the hive's write lock: what needs the lock fails with a status and
// changes nothing; once the lock is gone the store is as it was.
TEST_P(SystemStoreTest, LockedHiveGivesStatusAndLosesNothing) {
    const Bytes a = certtest::SimpleCertificate("Locked-A"), b = certtest::SimpleCertificate("Locked-B");
    {
        StorePtr store = Open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(Add(store.get(), a, CERT_STORE_ADD_NEW));
    }
    // The dump is taken while no lock is held, to compare once the lock is gone.
    const std::string before = DumpHive(hivePath());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(hivePath().c_str(), &other), SQLITE_OK);
    // The second connection's exclusive transaction holds the write lock until its rollback.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);

    SetLastError(kPoison);
    StorePtr store = Open();
    // Opening under the lock may succeed or fail; both are accepted, but a failure must report
    // ERROR_BUSY.
    if (store) {
        // Readers go on beside a writer (the user's hive keeps a write-ahead log).
        EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{a}));
        SetLastError(kPoison);
        // An add needs the lock, so it fails with ERROR_BUSY and the contents stay as they were.
        EXPECT_FALSE(Add(store.get(), b, CERT_STORE_ADD_NEW));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
        EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{a}));
        PCCERT_CONTEXT first = CertEnumCertificatesInStore(store.get(), nullptr);
        ASSERT_NE(first, nullptr);
        SetLastError(kPoison);
        // A delete fails the same way and leaves the entry in place.
        EXPECT_FALSE(CertDeleteCertificateFromStore(first));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
        EXPECT_EQ(Contents(store.get()), (std::vector<Bytes>{a}));
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    }
    // The store is closed while the lock is still held, so its close also runs under the lock.
    store.reset();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // After the rollback, the hive matches the dump taken before the lock.
    EXPECT_EQ(DumpHive(hivePath()), before);
    StorePtr after = Open();
    ASSERT_TRUE(after);
    EXPECT_EQ(Contents(after.get()), (std::vector<Bytes>{a}));
}

// Two locations by three names give six instances.
INSTANTIATE_TEST_SUITE_P(
    AllStores, SystemStoreTest,
    ::testing::Combine(::testing::Values(CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE),
                       ::testing::Values(u"MY", u"CA", u"ROOT")),
    [](const ::testing::TestParamInfo<std::tuple<DWORD, const char16_t*>>& p) {
        // The test name joins the location and the store name, as in "UserMY" or "MachineROOT".
        return std::string(std::get<0>(p.param) == CERT_SYSTEM_STORE_CURRENT_USER ? "User" : "Machine") +
               certtest::Utf8(std::get<1>(p.param));
    });

TEST_F(CertStoreTest, SystemStoreArguments) {
    SetLastError(kPoison);
    // A location value outside the known ones is rejected with E_INVALIDARG.
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0x00030000, u"MY"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    SetLastError(kPoison);
    // A system store needs a name; null is rejected.
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    SetLastError(kPoison);
    // A serialized store with nothing to read reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SERIALIZED, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A commit needs a store, and is the only control there is.
    SetLastError(kPoison);
    EXPECT_FALSE(CertControlStore(nullptr, 0, CERT_STORE_CTRL_COMMIT, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    StorePtr memory(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_TRUE(memory);
    // A commit on a memory store succeeds, though it has nothing to write.
    EXPECT_TRUE(CertControlStore(memory.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr));
    SetLastError(kPoison);
    // Any control other than commit fails with ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(CertControlStore(memory.get(), 0, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A store never written opens read-only as empty, and with OPEN_EXISTING not at all.
    StorePtr empty(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                 CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"Nowhere"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(Contents(empty.get()).empty());
    SetLastError(kPoison);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"Nowhere"),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // CertOpenSystemStoreW is the user's store.
    const Bytes a = certtest::SimpleCertificate("Sys");
    {
        // The provider argument is 0; the store opened is the user's MY store.
        StorePtr my(CertOpenSystemStoreW(0, u"MY"));
        ASSERT_TRUE(my);
        ASSERT_TRUE(Add(my.get(), a, CERT_STORE_ADD_NEW));
    }
    // The lower-case "my" finds what was added through "MY", so store names match without regard
    // to case.
    StorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"my"));
    ASSERT_TRUE(my);
    EXPECT_EQ(Contents(my.get()), (std::vector<Bytes>{a}));
}

}  // namespace
