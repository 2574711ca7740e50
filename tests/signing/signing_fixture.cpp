/*
 * Implements the shared helpers of the signing tests: file and hex helpers, the check and decoding
 * of a Base64 result, a small DER walker built on ReadLength, OpenSSL's verifiers, and the
 * fixture's signers. A test signs, then passes the status and text to TakeResult, which decodes
 * the text through DecodeResult; the DER is then walked with Whole and Children or handed to a
 * verifier. SetUp creates the platform root and registers the scripted double. Each signer method
 * stores the certificate it used in rsaCertificate_ or sm2Certificate_ for tests to compare
 * against. TearDown frees the SM2 records, checks the double's live counters, and drops the root
 * last.
 */
#include "tests/signing/signing_fixture.h"

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "pal/oleauto.h"
#include "pal/wincrypt_prov.h"

namespace signtest {

namespace {

const std::string kDoubleModule = std::string(NPQ_TEST_DOUBLE_DIR) + "/libnpq_provider_double_scripted.so";

// The process id and a per-process counter keep names apart both between concurrent test processes
// and between calls within one process, e.g. "/dev/shm/npq-signing-4242-3.p7".
std::string TempFile(const std::string& suffix) {
    static int counter = 0;
    return "/dev/shm/npq-signing-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + suffix;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Reads the DER length that follows the tag at pos, assuming a one-byte tag; header covers tag and
// length octets. Example: 30 82 01 00 gives header 4 and length 256. Long forms of more than four
// octets, a leading zero octet, or a value under 0x80 are refused because DER requires the
// shortest form.
bool ReadLength(const Bytes& in, std::size_t pos, std::size_t* header, std::size_t* length) {
    // At least the tag and the first length octet must be present.
    if (pos + 2 > in.size()) return false;
    const BYTE first = in[pos + 1];
    if (first < 0x80) {
        *header = 2;
        *length = first;
        return true;
    }
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4 || pos + 2 + count > in.size() || in[pos + 2] == 0) return false;
    std::size_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | in[pos + 2 + i];
    if (value < 0x80) return false;  // not the shortest form
    *header = 2 + count;
    *length = value;
    return true;
}

}  // namespace

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string DataPath(const std::string& name) { return std::string(NPQ_TEST_DATA_DIR) + "/" + name; }

// Reads the text two digits at a time; a trailing odd digit is dropped because the loop needs both
// characters of a pair.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Each byte gives its high nibble, then its low one: 0x5A becomes "5a".
std::string HexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes TakeResult(HRESULT hr, HRESULT expected, BSTR text) {
    EXPECT_EQ(hr, expected) << std::hex << hr;
    // On failure the text must still be null, since Sign and the direct calls start it at null; it
    // is freed anyway, so a result that was wrongly handed out does not leak.
    if (FAILED(hr)) {
        EXPECT_EQ(text, nullptr) << "a failure handed out a result";
        SysFreeString(text);
        return {};
    }
    Bytes der = DecodeResult(text);
    SysFreeString(text);
    return der;
}

Bytes DecodeResult(BSTR text) {
    if (!text) {
        ADD_FAILURE() << "no result";
        return {};
    }
    // Every character is checked against the standard alphabet before decoding, so line breaks,
    // spaces or URL-safe characters fail the test instead of being skipped.
    const UINT length = SysStringLen(text);
    std::string ascii(length, '\0');
    for (UINT i = 0; i < length; ++i) {
        const WCHAR c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/' || c == '=';
        if (!alphabet) {
            ADD_FAILURE() << "character " << int(c) << " at " << i << " is not Base64";
            return {};
        }
        ascii[i] = static_cast<char>(c);
    }
    EXPECT_EQ(length % 4, 0u) << "the text is not padded";
    // The terminator is read just past the counted length.
    EXPECT_EQ(text[length], 0) << "the text is not terminated";
    // Every four characters give at most three bytes; the extra three bytes leave room beyond that
    // bound.
    Bytes out(length / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(ascii.data()),
                                  static_cast<int>(ascii.size()));
    // EVP_DecodeBlock counts each '=' as a decoded zero byte, so the size is reduced once for each
    // of the last two characters that is padding: "YQ==" decodes to 3 and ends as 1 byte.
    EXPECT_GE(n, 0);
    std::size_t size = static_cast<std::size_t>(n < 0 ? 0 : n);
    if (length >= 1 && ascii[length - 1] == '=') --size;
    if (length >= 2 && ascii[length - 2] == '=') --size;
    out.resize(size);
    return out;
}

std::vector<Element> Children(const Bytes& contents) {
    std::vector<Element> out;
    std::size_t pos = 0;
    while (pos < contents.size()) {
        std::size_t header = 0, length = 0;
        // Both the length octets and the element's full extent must fit inside contents; otherwise
        // the elements read so far are returned along with a test failure.
        if (!ReadLength(contents, pos, &header, &length) || pos + header + length > contents.size()) {
            ADD_FAILURE() << "malformed DER at " << pos;
            return out;
        }
        Element e;
        e.tag = contents[pos];
        e.encoded.assign(contents.begin() + static_cast<long>(pos), contents.begin() + static_cast<long>(pos + header + length));
        e.contents.assign(contents.begin() + static_cast<long>(pos + header), contents.begin() + static_cast<long>(pos + header + length));
        out.push_back(std::move(e));
        pos += header + length;
    }
    return out;
}

// Unwraps one top-level element, such as the outer ContentInfo; an empty Element comes back when
// there is none, so index checks in the caller fail instead of crashing.
Element Whole(const Bytes& der) {
    auto children = Children(der);
    EXPECT_EQ(children.size(), 1u) << "not one element";
    return children.empty() ? Element{} : children[0];
}

Bytes OidDer(const char* dotted) {
    // With the second argument 1, only numeric dotted text is accepted, not short or long names.
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    EXPECT_NE(object, nullptr);
    if (!object) return {};
    // The first call measures, the second writes; i2d advances p, so a copy is passed instead of
    // out.data() itself.
    const int n = i2d_ASN1_OBJECT(object, nullptr);
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_ASN1_OBJECT(object, &p);
    ASN1_OBJECT_free(object);
    return out;
}

void ExpectCmsVerifies(const Bytes& der, const Bytes& data, bool attached) {
    const std::string signature = TempFile(".p7"), content = TempFile(".dat"), out = TempFile(".out");
    WriteFile(signature, der);
    WriteFile(content, data);
    // -noverify skips the signer certificate chain and checks only the signature; -binary keeps
    // line endings as they are, so the output must equal the data byte for byte.
    std::string command = "openssl cms -verify -binary -noverify -inform DER -in " + signature + " -out " + out;
    // Detached results carry no content, so the command is given the data file to check the digest
    // against.
    if (!attached) command += " -content " + content;
    command += " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(ReadFile(out) == data) << "the verified content differs from the data";
    unlink(signature.c_str());
    unlink(content.c_str());
    unlink(out.c_str());
}

void ExpectPkcs7Verifies(const Bytes& der, const Bytes& data, bool attached) {
    const unsigned char* p = der.data();
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())),
                                                       PKCS7_free);
    ASSERT_NE(pkcs7, nullptr);
    // A detached result must report detached and an attached one must not.
    EXPECT_EQ(PKCS7_is_detached(pkcs7.get()), attached ? 0 : 1);
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        attached ? nullptr : BIO_new_mem_buf(data.empty() ? "" : reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())),
        BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    // NOVERIFY skips the chain of the signer certificate; BINARY stops any line-ending conversion
    // of the content.
    EXPECT_EQ(PKCS7_verify(pkcs7.get(), nullptr, nullptr, in.get(), out.get(), PKCS7_NOVERIFY | PKCS7_BINARY), 1);
    char* bytes = nullptr;
    const long n = BIO_get_mem_data(out.get(), &bytes);
    EXPECT_TRUE(Bytes(bytes, bytes + n) == data) << "PKCS7_verify gave other content";
}

void ExpectSm2Verifies(const Bytes& certificate, const Bytes& data, const Bytes& signatureDer) {
    const unsigned char* p = certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                    X509_free);
    ASSERT_NE(x509, nullptr);
    EVP_PKEY* key = X509_get0_pubkey(x509.get());
    ASSERT_NE(key, nullptr);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    static const char kId[] = "1234567812345678";
    // The identity is set on the key context before the digest context is initialised with it, so
    // the SM3 hashing includes that identity.
    ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx.get(), kId, 16), 1);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestVerify(md.get(), signatureDer.data(), signatureDer.size(), data.data(), data.size()), 1)
        << "OpenSSL's SM2 verifier refuses the signature";
}

// The last argument 1 replaces any script already set, and the destructor clears it, so each
// object scripts only the code run during its lifetime.
ScopedScript::ScopedScript(const std::string& script) { setenv("NPQ_DOUBLE_SCRIPT", script.c_str(), 1); }
ScopedScript::~ScopedScript() { unsetenv("NPQ_DOUBLE_SCRIPT"); }

namespace {
int DoubleCounter(const char* name) {
    // RTLD_NOLOAD returns a handle only when the double is already loaded and does not load it;
    // the handle adds a reference that dlclose gives back.
    void* module = dlopen(kDoubleModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return 0;  // never loaded: nothing held
    auto counter = reinterpret_cast<int (*)()>(dlsym(module, name));
    // A loaded double that lacks the counter reports -1, so an expectation of zero fails instead
    // of passing.
    const int value = counter ? counter() : -1;
    dlclose(module);
    return value;
}
}  // namespace

int DoubleLiveContexts() { return DoubleCounter("NpqDoubleLiveContexts"); }
int DoubleLiveHashes() { return DoubleCounter("NpqDoubleLiveHashes"); }

void SigningTest::SetUp() {
    // The platform root exists before the double is registered and outlives every check in
    // TearDown.
    root_.emplace();
    ASSERT_EQ(pal::RegisterCryptProvider(kDoubleProvider, PROV_RSA_FULL, kDoubleModule), ERROR_SUCCESS);
}

void SigningTest::TearDown() {
    // Records are freed before the counters are read, so anything they hold is released before the
    // leak check.
    for (auto* record : records_) CertFreeUnregisteredCertContext(record);
    records_.clear();
    EXPECT_EQ(DoubleLiveContexts(), 0) << "a provider context was not released";
    EXPECT_EQ(DoubleLiveHashes(), 0) << "a hash object was not destroyed";
    root_.reset();
}

certtest::CertPtr SigningTest::RsaSigner(const WCHAR* provider, const std::string& container) {
    // Built once per process, so every test signs with the same certificate and serial.
    static const Bytes certificate = [] {
        certtest::CertSpec spec;
        spec.subject = "/C=CN/O=Test Bank/CN=RSA Signer";
        spec.serial = "0x00C0FFEE";
        return certtest::MakeCertificate(spec);
    }();
    rsaCertificate_ = certificate;
    const std::u16string name = certtest::ToU16(container);
    // Only the default software provider gets the test key in a container; with another provider,
    // such as the double, the certificate is added to "MY" with no key put anywhere.
    if (!provider) {
        provider = pal::kRsaSoftProviderName;
        certtest::PutKeyInContainer(provider, name, AT_KEYEXCHANGE, certtest::GetTestKey(certtest::KeyType::Rsa),
                                    {});
    }
    return certtest::AddToMyStore(certificate, provider, name.c_str(), AT_KEYEXCHANGE);
}

certtest::CertPtr SigningTest::GoldenRsaSigner() {
    // The certificate, PEM key and PKCS#8 key all come from the data directory, so the golden
    // tests never depend on keys generated at run time.
    rsaCertificate_ = ReadFile(DataPath("rsa_cert.der"));
    certtest::TestKey key{certtest::KeyType::Rsa, DataPath("rsa_key.pem"), ReadFile(DataPath("rsa_key.p8.der"))};
    certtest::PutKeyInContainer(pal::kRsaSoftProviderName, u"golden", AT_KEYEXCHANGE, key, {});
    return certtest::AddToMyStore(rsaCertificate_, pal::kRsaSoftProviderName, u"golden", AT_KEYEXCHANGE);
}

UNREGISTERED_CERT_CONTEXT* SigningTest::Sm2Signer(const WCHAR* provider, const Bytes& certificate) {
    static const Bytes made = [] {
        certtest::CertSpec spec;
        spec.keyType = certtest::KeyType::Sm2;
        spec.subject = "/C=CN/O=Test Bank/CN=SM2 Signer";
        spec.serial = "0x00A1B2";  // a serial whose first octet is a sign octet
        return certtest::MakeCertificate(spec);
    }();
    // An empty certificate selects the one built once per process; any other is used as given.
    sm2Certificate_ = certificate.empty() ? made : certificate;
    if (!provider) {
        provider = pal::kSm2SoftProviderName;
        certtest::PutKeyInContainer(provider, u"sm2-signer", AT_SIGNATURE, certtest::GetTestKey(certtest::KeyType::Sm2),
                                    sm2Certificate_);
    }
    certtest::CertPtr context = certtest::ContextFromDer(sm2Certificate_);
    UNREGISTERED_CERT_CONTEXT* record = nullptr;
    EXPECT_EQ(CertCreateUnregisteredCertContext(u"sm2-signer", context.get(), provider, AT_SIGNATURE, &record), S_OK);
    // Kept only when created, so TearDown frees each record once and never a null one.
    if (record) records_.push_back(record);
    return record;
}

}  // namespace signtest
