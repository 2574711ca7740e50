/*
 * Makes test keys and certificates by running the openssl command line in a per-process work
 * directory, then turns the DER into certificate contexts. GetTestKey generates and caches one key
 * per type and index, which MakeCertificatePem uses to write a request and sign it, either
 * self-signed or with an issuer that is built first. MakeCertificate converts that PEM to DER,
 * ContextFromDer wraps it, and AddToMyStore puts it in the current user's MY store with an
 * optional key-provider property. PutKeyInContainer imports the key's PKCS#8 bytes into a provider
 * container, and DeleteContainer removes one.
 */
#include "tests/certs/cert_fixture.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "pal/unicode.h"
#include "providers/provider_interface.h"

// Passed to posix_spawnp, so openssl runs with the test process's environment.
extern char** environ;

namespace certtest {
namespace {

namespace fs = std::filesystem;

// Work files of the openssl runs live beside the platform roots, outside any of them, and are
// removed when the process ends.
const std::string& WorkDir() {
    // Made once per process. If mkdtemp fails, /tmp is used, and the remover then leaves it in
    // place.
    static const std::string dir = [] {
        char pattern[] = "/dev/shm/npq-certs-work-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    // Constructed after dir, so it is destroyed first at exit, while dir is still valid.
    static const struct Remover {
        ~Remover() {
            std::error_code ec;
            if (dir != "/tmp") fs::remove_all(dir, ec);
        }
    } remover;
    (void)remover;
    return dir;
}

std::string NewWorkFile(const std::string& suffix) {
    static int counter = 0;
    // Names such as f1.cnf and f2.csr, unique within the process through the counter.
    return WorkDir() + "/f" + std::to_string(++counter) + suffix;
}

// Runs a command without a shell (the arguments hold quotes, commas and UTF-8 as they are).
void Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // One log is shared by all runs and truncated by each, so it holds only the output of the
    // latest command.
    const std::string log = WorkDir() + "/last.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr is duplicated from the log opened on stdout, so both streams land in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] on PATH, and no shell interprets the arguments.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A fatal assertion here returns from Run only, and the caller carries on after the failure is
    // recorded.
    ASSERT_EQ(rc, 0) << "cannot start " << args[0];
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The message shows the program and its first argument, which for openssl is the subcommand,
    // followed by the captured output.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " " << args[1] << " failed:\n" << output;
}

std::vector<BYTE> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector.
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

std::u16string ToU16(const std::string& utf8) {
    // The first call measures and the second converts. An empty input gives n of 0 and an empty
    // string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string ToU8(const std::u16string& utf16) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

TempPlatformRoot::TempPlatformRoot() {
    EXPECT_FALSE(Path().empty()) << "no temporary platform root";
    // Registers the providers from the test provider directory into the fresh root, so
    // provider-backed calls work within it.
    EXPECT_EQ(RegisterShippedProviders(NPQ_TEST_PROVIDER_DIR), ERROR_SUCCESS);
}

const TestKey& GetTestKey(KeyType type, int index) {
    // The mutex guards the map, and references into a std::map stay valid as it grows, so returned
    // keys outlive the lock.
    static std::mutex lock;
    static std::map<std::pair<KeyType, int>, TestKey> keys;
    std::lock_guard<std::mutex> guard(lock);
    auto found = keys.find({type, index});
    if (found != keys.end()) return found->second;

    TestKey key{type, NewWorkFile(".key.pem"), {}};
    if (type == KeyType::Rsa)
        Run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key.pemPath});
    else
        Run({"openssl", "genpkey", "-algorithm", "SM2", "-out", key.pemPath});
    const std::string der = NewWorkFile(".p8.der");
    // The unencrypted PKCS#8 DER is the form that PutKeyInContainer wraps in a key blob.
    Run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key.pemPath, "-outform", "DER", "-out", der});
    key.pkcs8 = ReadFile(der);
    return keys.emplace(std::make_pair(type, index), std::move(key)).first->second;
}

namespace {

// Writes the certificate of spec as PEM and returns its path.
std::string MakeCertificatePem(const CertSpec& spec) {
    const TestKey& key = GetTestKey(spec.keyType, spec.keyIndex);
    const std::string config = NewWorkFile(".cnf");
    // The dn section is empty because -subj supplies the subject. Each config has its own index
    // and serial files for the ca path, the policy leaves every field optional so that any subject
    // is accepted, and the ext section holds the spec's extensions for both signing paths.
    WriteFile(config,
              "[req]\ndistinguished_name = dn\n[dn]\n"
              "[ca]\ndefault_ca = c\n[c]\ndatabase = " + config + ".index\nnew_certs_dir = " + WorkDir() +
                  "\nserial = " + config + ".serial\ndefault_md = sha256\npolicy = p\nunique_subject = no\n"
                  "[p]\ncountryName = optional\norganizationName = optional\norganizationalUnitName = optional\n"
                  "commonName = optional\n"
                  "[ext]\n" + spec.extensions);
    const std::string csr = NewWorkFile(".csr");
    Run({"openssl", "req", "-new", "-utf8", "-config", config, "-key", key.pemPath, "-subj", spec.subject, "-out", csr});
    const std::string pem = NewWorkFile(".crt.pem");
    const std::string md = spec.keyType == KeyType::Sm2 ? "-sm3" : "-sha256";

    if (spec.expired || !spec.notBefore.empty() || !spec.notAfter.empty()) {
        // Only the ca command sets dates in the past or at the end of the format's range.
        WriteFile(config + ".index", "");
        // The ca serial file wants hex in whole bytes, so "0x" is stripped and an odd count is
        // padded: "0xABC" becomes "0ABC", and "0x1234" stays "1234".
        std::string serial = spec.serial.rfind("0x", 0) == 0 ? spec.serial.substr(2) : spec.serial;
        if (serial.size() % 2) serial = "0" + serial;
        WriteFile(config + ".serial", serial + "\n");
        // The certificate is self-signed with the spec's own key, and the spec's issuer is not
        // used on this path. Dates default to 2000-01-01 and 2001-01-01, and -preserveDN keeps the
        // subject in the order given.
        Run({"openssl", "ca", "-batch", "-config", config, "-selfsign", "-keyfile", key.pemPath, "-in", csr,
             "-startdate", spec.notBefore.empty() ? "20000101000000Z" : spec.notBefore, "-enddate",
             spec.notAfter.empty() ? "20010101000000Z" : spec.notAfter, "-extensions", "ext", "-md",
             md.substr(1), "-utf8", "-preserveDN", "-out", pem});
        return pem;
    }
    // md is passed here as a flag, such as -sm3, and the serial text goes to -set_serial as
    // written.
    std::vector<std::string> args = {"openssl", "x509", "-req", "-in", csr, md, "-days", std::to_string(spec.days),
                                     "-set_serial", spec.serial, "-extfile", config, "-extensions", "ext",
                                     "-out", pem};
    if (spec.issuer) {
        // The issuer's PEM is built again for every certificate it signs, and only its key comes
        // from the cache.
        const std::string issuerPem = MakeCertificatePem(*spec.issuer);
        const TestKey& issuerKey = GetTestKey(spec.issuer->keyType, spec.issuer->keyIndex);
        args.insert(args.end(), {"-CA", issuerPem, "-CAkey", issuerKey.pemPath});
    } else {
        args.insert(args.end(), {"-signkey", key.pemPath});
    }
    Run(args);
    return pem;
}

}  // namespace

std::vector<BYTE> MakeCertificate(const CertSpec& spec) {
    const std::string pem = MakeCertificatePem(spec);
    const std::string der = NewWorkFile(".crt.der");
    Run({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der});
    return ReadFile(der);
}

CertPtr ContextFromDer(const std::vector<BYTE>& der) {
    // Holds null when the bytes do not parse as a certificate.
    return CertPtr(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size())));
}

CertPtr AddToMyStore(const std::vector<BYTE>& der, const WCHAR* provider, const WCHAR* container, DWORD keySpec) {
    // The store is opened for each call and closed before returning.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, W("MY"));
    EXPECT_NE(store, nullptr) << std::hex << GetLastError();
    if (!store) return nullptr;
    PCCERT_CONTEXT added = nullptr;
    // Adding the same certificate again replaces the copy already in the store.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &added))
        << std::hex << GetLastError();
    CertPtr context(added);
    if (context && provider && container) {
        // CRYPT_KEY_PROV_INFO takes non-const pointers, so the names are copied into strings that
        // can be written through.
        std::u16string providerName(provider), containerName(container);
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = containerName.data();
        info.pwszProvName = providerName.data();
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = keySpec;
        EXPECT_TRUE(CertSetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
            << std::hex << GetLastError();
    }
    CertCloseStore(store, 0);
    return context;
}

void PutKeyInContainer(const WCHAR* provider, const std::u16string& container, DWORD keySpec, const TestKey& key,
                       const std::vector<BYTE>& der) {
    HCRYPTPROV hProv = 0;
    // An existing container is opened first, and only if that fails is one created with
    // CRYPT_NEWKEYSET.
    if (!CryptAcquireContextW(&hProv, container.c_str(), provider, PROV_RSA_FULL, 0)) {
        ASSERT_TRUE(CryptAcquireContextW(&hProv, container.c_str(), provider, PROV_RSA_FULL, CRYPT_NEWKEYSET))
            << std::hex << GetLastError();
    }

    // The blob is the header followed directly by the PKCS#8 bytes, and cbKey gives their length.
    std::vector<BYTE> blob(sizeof(NPQ_KEY_BLOB_HEADER) + key.pkcs8.size());
    NPQ_KEY_BLOB_HEADER header{};
    header.bType = NPQ_PKCS8_PRIVATEKEYBLOB;
    header.bVersion = NPQ_KEY_BLOB_VERSION;
    header.dwKeySpec = keySpec;
    header.cbKey = static_cast<uint32_t>(key.pkcs8.size());
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + sizeof(header), key.pkcs8.data(), key.pkcs8.size());

    HCRYPTKEY hKey = 0;
    EXPECT_TRUE(CryptImportKey(hProv, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &hKey))
        << std::hex << GetLastError();
    // The certificate is attached to the key only when DER is given, and the filter test passes
    // none.
    if (hKey && !der.empty()) {
        EXPECT_TRUE(CryptSetKeyParam(hKey, KP_CERTIFICATE, der.data(), 0)) << std::hex << GetLastError();
    }
    if (hKey) CryptDestroyKey(hKey);
    CryptReleaseContext(hProv, 0);
}

void DeleteContainer(const WCHAR* provider, const std::u16string& container) {
    HCRYPTPROV hProv = 0;
    // With CRYPT_DELETEKEYSET the call removes the container rather than opening it.
    EXPECT_TRUE(CryptAcquireContextW(&hProv, container.c_str(), provider, PROV_RSA_FULL, CRYPT_DELETEKEYSET))
        << std::hex << GetLastError();
}

std::vector<BYTE> SerialOf(PCCERT_CONTEXT certificate) {
    const CRYPT_INTEGER_BLOB& serial = certificate->pCertInfo->SerialNumber;
    // The bytes as the context holds them, least significant first.
    return std::vector<BYTE>(serial.pbData, serial.pbData + serial.cbData);
}

}  // namespace certtest
