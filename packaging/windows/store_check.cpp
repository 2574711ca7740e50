/*
 * Checks the certificate stores against the chain documents that a module carries as resources.
 * ReadExpected runs while the module is loaded, before its install call. It gathers the
 * trusted-root registry keys with the bytes each must hold, the thumbprints of the bundle's issued
 * CA certificates, and the rows of the retired tables. Check runs afterwards and reads the
 * registry and the machine's and user's CA stores. It returns the first discrepancy as a sentence,
 * or an empty string when every expectation holds; a problem recorded by ReadExpected is returned
 * before anything is read.
 */
#include "packaging/windows/store_check.h"

#include <wincrypt.h>

#include <algorithm>

#include "chain/chain.h"

namespace npq_store_check {
namespace {

// The identifiers and type of the chain documents among the module's resources.
constexpr WORD kDocuments[] = {104, 105};

// Two upper-case digits per byte, high nibble first: the bytes 0x0A 0xF3 give "0AF3".
std::string Hex(const BYTE* data, DWORD size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

std::string Thumbprint(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    // A SHA-1 hash is 20 bytes; the result is an empty string when the property cannot be read.
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
    return Hex(hash, size);
}

std::string Narrow(LPCWSTR text) {
    std::string out;
    // Characters outside ASCII become "?", and a null pointer gives an empty string.
    for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Serial numbers as the tables write them: big-endian hex without leading zeros.
std::string SerialText(const CRYPT_INTEGER_BLOB& serial) {
    std::string out;
    // CryptoAPI keeps the integer least significant byte first, so the loop walks from the last
    // byte: {0x01, 0x00, 0x0A} gives "0A0001", trimmed to "A0001"; all zeros give "0".
    for (DWORD i = serial.cbData; i-- > 0;) out += Hex(&serial.pbData[i], 1);
    const std::size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? "0" : out.substr(first);
}
// Brings a table's serial to SerialText's form so the two compare as text: "00ab12" becomes
// "AB12".
std::string TrimZeros(const std::string& hex) {
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    const std::size_t first = upper.find_first_not_of('0');
    return first == std::string::npos ? "0" : upper.substr(first);
}

std::vector<BYTE> Base64(const std::string& text) {
    DWORD size = 0;
    // The first call only measures the output; the vector comes back empty when the text does not
    // decode as base64.
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return {};
    std::vector<BYTE> out(size);
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(), &size,
                              nullptr, nullptr))
        return {};
    out.resize(size);
    return out;
}

// The text between open and close from at on; at moves past it, or to npos when there is none.
std::string Between(const std::string& xml, const char* open, const char* close, std::size_t& at) {
    // With xml "<A>x</A>", open "<A>" and at 0: start is 3, end is 4, "x" is returned and at
    // becomes 4, so the next call searches after this element. A missing open or close sets at to
    // npos, and a later call from npos finds nothing.
    const std::size_t from = xml.find(open, at);
    const std::size_t start = from == std::string::npos ? from : from + std::char_traits<char>::length(open);
    const std::size_t end = start == std::string::npos ? start : xml.find(close, start);
    at = end;
    return end == std::string::npos ? std::string() : xml.substr(start, end - start);
}

bool ReadDocument(HMODULE module, WORD id, std::string* text) {
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"CERTIFICATE");
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return false;
    // The resource's bytes are copied as they are; its size bounds them, so no terminator is
    // needed.
    text->assign(static_cast<const char*>(data), SizeofResource(module, resource));
    return true;
}

void ReadBundle(const std::vector<BYTE>& bundle, std::set<std::string>* cas) {
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bundle.size()), const_cast<BYTE*>(bundle.data())};
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_STORE_READONLY_FLAG, &blob);
    if (!store) return;
    // Self-issued certificates (subject equal to issuer) are left out, and only the others'
    // thumbprints are expected in the CA store. A bundle that fails to open adds nothing.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
        if (!CertCompareCertificateName(X509_ASN_ENCODING, &c->pCertInfo->Subject, &c->pCertInfo->Issuer))
            cas->insert(Thumbprint(c));
    CertCloseStore(store, 0);
}

void AddRetired(const RetiredCertificateTable& table, std::vector<Retired>* retired) {
    for (std::size_t i = 0; i < table.count; ++i) {
        const RetiredCertificateRow& row = table.rows[i];
        // A root row keeps its second column as the thumbprint; any other row is matched by issuer
        // and serial, with the serial normalized by TrimZeros.
        if (row.kind == RetiredRowKind::kRoot)
            retired->push_back({Narrow(row.second), {}, {}});
        else
            retired->push_back({{}, Narrow(row.first), TrimZeros(Narrow(row.second))});
    }
}

// The "Blob" of a key below HKEY_LOCAL_MACHINE; false when the key is not there.
bool ReadBlob(const std::wstring& path, std::vector<BYTE>* blob) {
    HKEY key = nullptr;
    // Returns true also when the key exists without a Blob value, leaving blob empty, so Check
    // then reports that root as holding another certificate.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    blob->clear();
    if (RegQueryValueExW(key, L"Blob", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        blob->resize(size);
        if (RegQueryValueExW(key, L"Blob", nullptr, nullptr, blob->data(), &size) != ERROR_SUCCESS) blob->clear();
    }
    RegCloseKey(key);
    return true;
}

struct StoreCert {
    std::string thumbprint, issuer, serial;
};

// The location's own certificates of its "CA" store.
std::vector<StoreCert> ReadCA(DWORD location) {
    std::vector<StoreCert> out;
    // With OPEN_EXISTING, a location without a CA store yields an empty list rather than a new
    // store. The issuer is in reversed X.500 text and cut at 1024 characters.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING, 0,
                                     location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, L"CA");
    if (!store) return out;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
        WCHAR issuer[1024] = L"";
        CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Issuer, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                       issuer, 1024);
        out.push_back({Thumbprint(c), Narrow(issuer), SerialText(c->pCertInfo->SerialNumber)});
    }
    CertCloseStore(store, 0);
    return out;
}

}  // namespace

Expected ReadExpected(HMODULE module) {
    Expected expected;
    for (WORD id : kDocuments) {
        std::string xml;
        // A missing document ends reading at once, so Check reports it before comparing anything,
        // and the retired tables stay unread.
        if (!ReadDocument(module, id, &xml)) {
            expected.problem = "the module carries no chain document " + std::to_string(id);
            return expected;
        }
        for (std::size_t at = 0;;) {
            const std::string path = Between(xml, "<ImportPath>", "</ImportPath>", at);
            // Path, entry point and content are read as triples in order; a path without its
            // content ends the list.
            if (at == std::string::npos) break;
            const std::string entry = Between(xml, "<EntryPoint>", "</EntryPoint>", at);
            const std::string content = Between(xml, "<Content>", "</Content>", at);
            if (at == std::string::npos) break;
            // The registry key is ImportPath\EntryPoint, and Check takes its last component as the
            // certificate's name.
            expected.roots.push_back({Widen(path) + L"\\" + Widen(entry), Base64(content)});
        }
        std::size_t at = 0;
        // Each document holds at most one bundle, searched from the start of the text.
        const std::string bundle = Between(xml, "<P7bContent>", "</P7bContent>", at);
        if (!bundle.empty()) ReadBundle(Base64(bundle), &expected.cas);
    }
    AddRetired(RetiredRSATable(), &expected.retired);
    AddRetired(RetiredSM2Table(), &expected.retired);
    return expected;
}

std::string Check(const Expected& expected) {
    if (!expected.problem.empty()) return expected.problem;
    std::set<std::string> current = expected.cas;
    for (const TrustedRoot& root : expected.roots) {
        std::vector<BYTE> blob;
        const std::wstring name = root.key.substr(root.key.rfind(L'\\') + 1);
        // The expected roots' names join the bundle's thumbprints in current, so a certificate the
        // module installs is never taken for a retired one.
        current.insert(Narrow(name.c_str()));
        if (!ReadBlob(root.key, &blob)) return "the trusted root " + Narrow(name.c_str()) + " was not imported";
        if (blob != root.blob) return "the trusted root " + Narrow(name.c_str()) + " holds another certificate";
    }
    const std::vector<StoreCert> machineCA = ReadCA(CERT_SYSTEM_STORE_LOCAL_MACHINE);
    for (const std::string& thumbprint : expected.cas)
        if (std::none_of(machineCA.begin(), machineCA.end(), [&](const StoreCert& c) { return c.thumbprint == thumbprint; }))
            return "the CA certificate " + thumbprint + " was not imported into the machine's CA store";

    const std::vector<StoreCert> userCA = ReadCA(CERT_SYSTEM_STORE_CURRENT_USER);
    for (const Retired& row : expected.retired) {
        // Issuer-and-serial rows are looked for in both the machine and user stores; thumbprint
        // rows only in the machine store.
        for (const auto* store : {&machineCA, &userCA}) {
            for (const StoreCert& c : *store) {
                if (current.count(c.thumbprint)) continue;
                const bool match = row.thumbprint.empty() ? c.issuer == row.issuer && c.serial == row.serial
                                                          : c.thumbprint == row.thumbprint && store == &machineCA;
                if (match) return "the retired CA certificate " + c.thumbprint + " is still in a CA store";
            }
        }
        std::vector<BYTE> blob;
        // A retired root counts as still trusted when its key exists below the trusted-roots path,
        // whatever its Blob holds.
        if (!row.thumbprint.empty() && !current.count(row.thumbprint) &&
            ReadBlob(std::wstring(kTrustedRootCertificatesPath) + L"\\" + Widen(row.thumbprint), &blob))
            return "the retired root " + row.thumbprint + " is still a trusted root";
    }
    return {};
}

}  // namespace npq_store_check
