// Import of chain documents: the sample deployment's two documents through the module's
// resources, and hostile or careless variants of them through the same functions.
#include <chrono>

#include "chain/chain.h"
#include "pal/resources.h"
#include "resources/resources.h"
#include "resources/status_codes.h"
#include "tests/chain/chain_fixture.h"

namespace chaintest {
namespace {

constexpr DWORD kMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE;

// Replaces only the first occurrence; a missing text is a test failure and leaves the text
// unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The cursor steps past the inserted text, so a replacement that contains the searched text is
    // not rewritten again.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

HRESULT Import(const std::string& xml) {
    // Feeds the document's bytes to the import without a terminating NUL.
    return ImportCertificateChainfromBlobData(reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()));
}

using ChainImportTest = ChainTest;

TEST_F(ChainImportTest, SampleDocumentsReachTrustedRootsAndTheMachineCAStore) {
    ASSERT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_OPERATION));
    ASSERT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_TEST));

    // Every root entry is the document's Blob, byte for byte, under its EntryPoint.
    std::map<std::string, Bytes> expected;
    for (const char* file : {"chain-operational.xml", "chain-test.xml"})
        for (auto& [entry, blob] : DocumentRoots(ReadFile(DeploymentFile(file)))) expected[entry] = blob;
    // Six distinct EntryPoints across the two documents; a duplicate name in both documents would
    // make the count smaller.
    ASSERT_EQ(6u, expected.size());
    const auto roots = TrustedRoots();
    // The registry must hold exactly the documents' entries, with each Blob identical to its
    // decoded Content.
    EXPECT_EQ(expected, roots);

    // The bundles' CA certificates reach "CA"; their self-signed roots do not.
    const std::set<std::string> ca = CAStore(kMachine);
    // Twelve CA certificates across both bundles, none of them a trusted root and none placed in
    // the current user's store.
    EXPECT_EQ(12u, ca.size());
    for (const auto& [thumbprint, blob] : roots) EXPECT_EQ(0u, ca.count(thumbprint)) << thumbprint;
    EXPECT_TRUE(CAStore(CERT_SYSTEM_STORE_CURRENT_USER).empty());

    // A second import meets everything present, succeeds and changes nothing.
    EXPECT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_OPERATION));
    EXPECT_EQ(S_OK, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_TEST));
    // Re-importing must leave both stores identical, so an import meeting existing entries neither
    // duplicates nor drops them.
    EXPECT_EQ(roots, TrustedRoots());
    EXPECT_EQ(ca, CAStore(kMachine));
}

TEST_F(ChainImportTest, ModuleCarriesTheDeploymentsDocuments) {
    // Each resource id must carry exactly the bytes of the deployment file of the same document.
    for (const auto& [id, file] : {std::pair{IDR_CERTIFICATE_CHAIN_OPERATION, "chain-operational.xml"},
                                   std::pair{IDR_CERTIFICATE_CHAIN_TEST, "chain-test.xml"}}) {
        BYTE* data = nullptr;
        DWORD size = 0;
        ASSERT_EQ(S_OK, LoadModuleResource(AttachModuleResources(), id, &data, &size));
        const std::string carried(reinterpret_cast<char*>(data), size);
        // LoadModuleResource hands back a buffer the caller frees with delete[].
        delete[] data;
        EXPECT_EQ(ReadFile(DeploymentFile(file)), carried) << file;
    }
}

TEST_F(ChainImportTest, MissingResourceAndMissingComFail) {
    BYTE* data = nullptr;
    DWORD size = 0;
    // 999 names no resource: the loader reports it as not found and leaves the output pointer
    // null.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND),
              LoadModuleResource(AttachModuleResources(), 999, &data, &size));
    EXPECT_EQ(nullptr, data);

    // Undoes the fixture's COM initialisation, so the import runs without COM and must fail before
    // writing any trusted root.
    CoUninitialize();
    EXPECT_EQ(CO_E_NOTINITIALIZED, ImportCertificateChainfromResoure(IDR_CERTIFICATE_CHAIN_OPERATION));
    EXPECT_TRUE(TrustedRoots().empty());
    // COM is initialised again so that TearDown's CoUninitialize stays balanced.
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
}

// One variant of the operational document, with the status the import must return and the store
// sizes it must leave; the sample writes three roots and seven CA certificates.
struct HostileCase {
    const char* name;
    std::string (*make)(const std::string& sample);
    HRESULT status;         // 1: any failure
    std::size_t roots;      // trusted-root entries afterwards
    std::size_t ca;         // machine CA certificates afterwards
};

// Line breaks, blanks and characters outside the alphabet inside every Base64 text.
std::string Junk(const std::string& s) {
    std::string out = s;
    for (const char* tag : {"<Content>", "<P7bContent>"}) {
        // Each occurrence of the tag is handled in turn; the next search starts one character
        // later, so a tag already rewritten is not found twice.
        for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
            const std::size_t begin = at + std::string(tag).size(), end = out.find('<', begin);
            std::string text;
            for (std::size_t i = begin; i < end; ++i) {
                text.push_back(out[i]);
                // The filler is added after each character whose position in the whole document is
                // a multiple of 7, so the breaks fall at different offsets in each Base64 text.
                if (i % 7 == 0) text += "\r\n *!";
            }
            out.replace(begin, end - begin, text);
        }
    }
    return out;
}

const HostileCase kHostile[] = {
    {"CommentAfterRoot", [](const std::string& s) { return s + "<!-- trailing -->\r\n"; }, E_INVALIDARG, 0, 0},
    {"CertificateWithTwoChildren",
     [](const std::string& s) {
         // 13 is the length of "</EntryPoint>", so the first Certificate keeps only its ImportPath
         // and Content.
         const auto from = s.find("<EntryPoint>"), to = s.find("</EntryPoint>") + 13;
         return s.substr(0, from) + s.substr(to);
     },
     NPQ_E_BAD_REGISTRY_INFO, 0, 0},
    {"ChildrenRenamedSameOrder",
     [](const std::string& s) {
         std::string t = s;
         // Every opening and closing tag of the three children is renamed; the expected result is
         // the sample's, so the children are taken by position and not by name.
         for (const char* name : {"ImportPath", "EntryPoint", "Content"})
             for (const char* slash : {"<", "</"})
                 t = ReplaceAll(t, std::string(slash) + name + ">", std::string(slash) + "Renamed" + name + ">");
         return t;
     },
     S_OK, 3, 7},
    {"LookAlikeBeforeRootCACertificate",
     [](const std::string& s) {
         // The expectation is that no trusted root is written while the bundle's seven CA
         // certificates still are.
         return Replace(s, "<RootCACertificate>", "<OldRootCACertificateList/>\r\n<RootCACertificate>");
     },
     S_OK, 0, 7},
    {"Base64WithLineBreaksAndJunk", Junk, S_OK, 3, 7},
    {"ExternalEntityIsNotRead",
     [](const std::string& s) {
         // The DOCTYPE declares an external entity and the bundle text references it; the import
         // is expected to succeed with the usual store contents, so the entity adds nothing to the
         // bundle.
         std::string t = Replace(s, "<root>", "<!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\r\n<root>");
         return Replace(t, "</P7bContent>", "&x;</P7bContent>");
     },
     S_OK, 3, 7},
    {"BillionLaughs",
     [](const std::string& s) {
         std::string dtd = "<!DOCTYPE root [<!ENTITY a0 \"lol\">";
         // a0 is "lol" and each later entity holds ten references to the one before, so a11 would
         // expand to 10^11 copies, about 3·10^11 characters; the import must refuse it within the
         // five-second limit below.
         for (int i = 1; i < 12; ++i)
             dtd += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
                 std::string r;
                 for (int k = 0; k < 10; ++k) r += "&a" + std::to_string(i - 1) + ";";
                 return r;
             }() + "\">";
         dtd += "]>\r\n<root>";
         return Replace(Replace(s, "<root>", dtd), "</P7bContent>", "&a11;</P7bContent>");
     },
     HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
    {"TruncatedBundle",
     [](const std::string& s) {
         // 12 is the length of "<P7bContent>"; the first half of the Base64 text is kept, so the
         // roots are written before the bundle fails, leaving three roots and no CA certificate.
         const auto from = s.find("<P7bContent>") + 12, to = s.find("</P7bContent>");
         return s.substr(0, from + (to - from) / 2) + s.substr(to);
     },
     1, 3, 0},
    {"NotWellFormed", [](const std::string& s) { return s.substr(0, s.size() / 2); },
     HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
};

class HostileDocumentTest : public ChainTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDocumentTest, GivesItsStatusAndChangesNothingElse) {
    const HostileCase& c = GetParam();
    const std::string xml = c.make(ReadFile(DeploymentFile("chain-operational.xml")));
    const auto started = std::chrono::steady_clock::now();
    const HRESULT hr = Import(xml);
    // Status 1 stands for any failing HRESULT instead of one exact code.
    if (c.status == 1) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    } else {
        EXPECT_EQ(c.status, hr) << std::hex << hr;
    }
    // Every variant, including the entity expansions, must finish within five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(c.roots, TrustedRoots().size());
    EXPECT_EQ(c.ca, CAStore(kMachine).size());
    // No variant may put anything into the current user's CA store.
    EXPECT_TRUE(CAStore(CERT_SYSTEM_STORE_CURRENT_USER).empty());
}

INSTANTIATE_TEST_SUITE_P(Documents, HostileDocumentTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& param) { return std::string(param.param.name); });

TEST_F(ChainImportTest, FourthChildIsIgnoredAndRootsStayWhenALaterOneFails) {
    std::string xml = ReadFile(DeploymentFile("chain-operational.xml"));
    // Only the first Certificate gains the fourth child, which the import is expected to ignore.
    xml = Replace(xml, "</Content>", "</Content><Extra>ignored</Extra>");
    // The third Certificate loses its Content: the first two stay written, the bundle is not read.
    const auto third = xml.find("<Certificate", xml.find("<Certificate", xml.find("<Certificate") + 1) + 1);
    // 10 is the length of "</Content>", so the third Certificate keeps only ImportPath and
    // EntryPoint.
    const auto from = xml.find("<Content>", third), to = xml.find("</Content>", third) + 10;
    xml = xml.substr(0, from) + xml.substr(to);
    EXPECT_EQ(NPQ_E_BAD_REGISTRY_INFO, Import(xml));
    EXPECT_EQ(2u, TrustedRoots().size());
    // The failure stops the import before the bundle, so the machine CA store stays empty.
    EXPECT_TRUE(CAStore(kMachine).empty());
}

TEST_F(ChainImportTest, NullArgumentsAndMissingNodes) {
    IXMLDOMDocument* doc = nullptr;
    EXPECT_EQ(E_INVALIDARG, LoadXMLDom(nullptr, 0, &doc));
    EXPECT_EQ(E_INVALIDARG, ParseRootCACertificateNode(nullptr));
    EXPECT_EQ(E_INVALIDARG, ParseP7bContentNode(nullptr));
    EXPECT_EQ(E_INVALIDARG, ImportP7bCertificatestoStore(nullptr, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, AddCACertficatetoStore(nullptr));
    // A bundle without the RootCACertificate element is refused as an invalid argument.
    EXPECT_EQ(E_INVALIDARG, Import("<?xml version=\"1.0\"?><root><P7bContent>AAAA</P7bContent></root>"));
    const std::string onlyRoots = "<root><RootCACertificate/></root>";
    // A RootCACertificate element without a bundle is refused the same way.
    EXPECT_EQ(E_INVALIDARG, Import(onlyRoots));
}

}  // namespace
}  // namespace chaintest
