/*
 * Takes snapshots of the places NP_Install writes certificates and prints how two snapshots
 * differ. The trusted-root registry key is read directly, keyed by subkey name with its Blob kept.
 * The "CA" system stores of the local machine and the current user are read through the
 * certificate API, keyed by SHA-1 thumbprint. ReportChanges compares each pair of maps, so one
 * snapshot is taken before the run and one after it.
 */
#include "tools/npq-install/machine_state.h"

#include <cstdio>

#include "certs/cert_query.h"
#include "pal/registry.h"
#include "pal/unicode.h"
#include "pal/wincrypt_cert.h"

namespace npqinstall {
namespace {

constexpr WCHAR kRootPath[] = W("SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates");

// Two passes: the first measures the UTF-8 length and the second fills; a failed measurement gives
// an empty string.
std::string Narrow(const std::u16string& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Subject(PCCERT_CONTEXT cert) {
    LPWSTR subject = nullptr;
    // A note replaces an unreadable subject so the report line still shows something; the buffer
    // the call returns is freed with delete[] below.
    if (FAILED(GetCertSubject(cert, &subject, nullptr, CERT_X500_NAME_STR)) || !subject) return "(unreadable subject)";
    std::string text = Narrow(subject);
    delete[] subject;
    return text;
}

// Each hash byte becomes two upper-case hex digits, high nibble first, so byte 0x3A gives "3A". An
// unreadable hash gives "?", and every such certificate then shares that one map key.
std::string Thumbprint(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return "?";
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        out.push_back(kDigits[hash[i] >> 4]);
        out.push_back(kDigits[hash[i] & 0xF]);
    }
    return out;
}

// The subject of the certificate inside a "Blob".
std::string BlobSubject(const std::vector<unsigned char>& blob) {
    // The Blob is parsed as serialized store properties, and the certificate DER is taken from its
    // certificate property.
    pal::SerializedStoreEntry entry;
    if (!pal::ParseSerializedStoreEntry(blob.data(), static_cast<DWORD>(blob.size()), entry))
        return "(not a store entry)";
    const std::vector<BYTE>* der = pal::FindSerializedProperty(entry, CERT_CERT_PROP_ID);
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size()));
    if (!cert) return "(not a certificate)";
    std::string subject = Subject(cert);
    CertFreeCertificateContext(cert);
    return subject;
}

// An absent key reads the same as an empty one. A subkey without a Blob keeps an empty blob and
// gets the note "(no Blob)". Subjects are filled in a second pass, after the key is closed.
EntryMap ReadTrustedRoots() {
    EntryMap roots;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootPath, 0, KEY_READ, &key) != static_cast<LONG>(ERROR_SUCCESS))
        return roots;
    pal::RegReadSubkeyValues(key, {W("Blob")}, [&roots](const std::u16string& name, const pal::RegSubkeyValue* v) {
        Entry entry;
        if (v[0].present) entry.blob.assign(v[0].data, v[0].data + v[0].size);
        roots[Narrow(name)] = std::move(entry);
        return true;
    });
    RegCloseKey(key);
    for (auto& [name, entry] : roots) entry.subject = entry.blob.empty() ? "(no Blob)" : BlobSubject(entry.blob);
    return roots;
}

// The store is opened read-only. Entries here keep an empty blob, so Report can only show them as
// added or removed, never as changed.
EntryMap ReadStore(DWORD location) {
    EntryMap entries;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     location | CERT_STORE_READONLY_FLAG, W("CA"));
    if (!store) return entries;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
         cert = CertEnumCertificatesInStore(store, cert))
        entries[Thumbprint(cert)].subject = Subject(cert);
    CertCloseStore(store, 0);
    return entries;
}

// Keys only in after are added and keys in both with different blobs are changed; keys only in
// before are then removed. For example, before {A,B} and after {B',C}, where B's blob differs,
// prints changed B, added C, removed A and returns 3.
int Report(const EntryMap& before, const EntryMap& after, const char* added, const char* changed,
           const char* removed) {
    int count = 0;
    for (const auto& [thumbprint, entry] : after) {
        const auto old = before.find(thumbprint);
        const char* what = old == before.end() ? added : (old->second.blob != entry.blob ? changed : nullptr);
        if (!what) continue;
        std::printf("%s %s %s\n", what, thumbprint.c_str(), entry.subject.c_str());
        ++count;
    }
    for (const auto& [thumbprint, entry] : before) {
        if (after.count(thumbprint)) continue;
        std::printf("%s %s %s\n", removed, thumbprint.c_str(), entry.subject.c_str());
        ++count;
    }
    return count;
}

}  // namespace

MachineState ReadMachineState() {
    MachineState state;
    state.trustedRoots = ReadTrustedRoots();
    state.machineCA = ReadStore(CERT_SYSTEM_STORE_LOCAL_MACHINE);
    state.userCA = ReadStore(CERT_SYSTEM_STORE_CURRENT_USER);
    return state;
}

// The sum covers all three places; 0 means no place differs.
int ReportChanges(const MachineState& before, const MachineState& after) {
    int count = Report(before.trustedRoots, after.trustedRoots, "trusted root written:", "trusted root rewritten:",
                       "trusted root removed:");
    count += Report(before.machineCA, after.machineCA, "machine CA added:", "machine CA changed:",
                    "machine CA removed:");
    count += Report(before.userCA, after.userCA, "user CA added:", "user CA changed:", "user CA removed:");
    return count;
}

}  // namespace npqinstall
