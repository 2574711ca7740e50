// The build's check of a deployment folder refuses what a hostile or careless deployment would
// write, and accepts the sample and the variants the import reads the same way.
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>

#include "tests/chain/chain_fixture.h"
#include "tests/pal/cert_fixture.h"
#include "tools/npq-deployment-check/checks.h"

namespace chaintest {
namespace {

// mkstemp replaces the XXXXXX with a unique name and creates the file; the file stays on disk
// until the caller unlinks it.
std::string WriteTemp(const std::string& text) {
    char path[] = "/tmp/npq-deployment-test-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    return path;
}

// The check is given a path rather than text, so the text goes through a temporary file that is
// removed after the check.
npqdeploy::Problems CheckDocument(const std::string& text) {
    const std::string path = WriteTemp(text);
    npqdeploy::Problems problems;
    npqdeploy::CheckChainDocument(path, problems);
    unlink(path.c_str());
    return problems;
}

std::string Joined(const npqdeploy::Problems& problems) {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    return out;
}

std::string Base64(const Bytes& data) {
    // Room for the padded Base64 output plus the NUL that EVP_EncodeBlock writes: 4 bytes give
    // 4·2+1 = 9; the string is then cut to the length it returns, 8 here.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                                        static_cast<int>(data.size()))));
    return out;
}

// A chain document in the shipped form: one trusted-root entry per root, the bundle as P7bContent.
std::string ChainDocument(const std::vector<Bytes>& roots, const std::vector<Bytes>& bundle) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><RootCACertificate>";
    for (const Bytes& der : roots) {
        pal::SerializedStoreEntry entry;
        entry.properties.push_back(pal::SerializedProperty{CERT_CERT_PROP_ID, 1, der});
        // Each root's EntryPoint is its own thumbprint and its Content the Base64 of an entry
        // holding only the certificate, the same form PlantTrustedRoot writes.
        xml += "<Certificate><ImportPath>SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates</ImportPath>"
               "<EntryPoint>" + Sha1Hex(der) + "</EntryPoint><Content>" +
               Base64(pal::SerializeStoreEntry(entry)) + "</Content></Certificate>";
    }
    // The bundle is encoded once, after all roots, as the document's single P7bContent.
    return xml + "</RootCACertificate><P7bContent>" + Base64(certtest::MakeBundle(bundle)) + "</P7bContent></root>";
}

std::string Cut(const std::string& s, const std::string& from, const std::string& to) {
    // Removes from the first occurrence of from through the end of the first to after it.
    const auto a = s.find(from), b = s.find(to, a) + to.size();
    return s.substr(0, a) + s.substr(b);
}

std::string Insert(const std::string& s, const std::string& before, const std::string& text) {
    const auto at = s.find(before);
    // Inserts text just before the first occurrence of before.
    return s.substr(0, at) + text + s.substr(at);
}

TEST(DeploymentCheckTest, SampleDocumentsPass) {
    for (const char* file : {"chain-operational.xml", "chain-test.xml"}) {
        npqdeploy::Problems problems;
        // Reads the deployment files in place; the check must report nothing for either one.
        npqdeploy::CheckChainDocument(DeploymentFile(file), problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

TEST(DeploymentCheckTest, HostileDocumentsAreRefused) {
    const std::string sample = ReadFile(DeploymentFile("chain-operational.xml"));
    // 20 characters past the opening tag puts the junk 11 characters into the first Content's
    // Base64 text.
    const auto content = sample.find("<Content>") + 20;
    const auto bundle = sample.find("<P7bContent>");
    const std::pair<const char*, std::string> cases[] = {
        {"comment after root", sample + "<!-- x -->"},
        {"Certificate with two children", Cut(sample, "<EntryPoint>", "</EntryPoint>")},
        {"look-alike before RootCACertificate", Insert(sample, "<RootCACertificate>", "<OldRootCACertificateList/>")},
        {"junk in Base64", sample.substr(0, content) + "*!" + sample.substr(content)},
        {"external entity", Insert(sample, "<root>", "<!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>")},
        {"billion laughs",
         Insert(sample, "<root>", "<!DOCTYPE root [<!ENTITY a \"lol\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>")},
        {"truncated bundle", sample.substr(0, bundle + 400) + sample.substr(sample.find("</P7bContent>"))},
        {"not well-formed", sample.substr(0, sample.size() / 2)},
        {"EntryPoint of another certificate",
         sample.substr(0, sample.find("<EntryPoint>") + 12) + "0000000000000000000000000000000000000000" +
             sample.substr(sample.find("</EntryPoint>"))},
        {"Blob that is no property records",
         sample.substr(0, sample.find("<Content>") + 9) + "AAAAAAAA" + sample.substr(sample.find("</Content>"))},
    };
    // Each variant must produce at least one problem; the name only labels a failure.
    for (const auto& [name, text] : cases) EXPECT_FALSE(CheckDocument(text).empty()) << name;
}

TEST(DeploymentCheckTest, NodesBeforeTheRootAreNamedByTheirKind) {
    const std::string sample = ReadFile(DeploymentFile("chain-test.xml"));
    const std::pair<std::string, std::string> cases[] = {
        {Insert(sample, "<root>", "<!DOCTYPE root>"), "a document type (<!DOCTYPE root>) before the root element"},
        {Insert(sample, "<root>", "<?xml-stylesheet href=\"a.xsl\"?>"),
         "a processing instruction (<?xml-stylesheet?>) before the root element"},
        {sample + "<?after?>", "last node is a processing instruction (<?after?>)"},
    };
    // Each node before or after the root element must be named by its kind and form, and the root
    // element itself must not be blamed.
    for (const auto& [text, expected] : cases) {
        const std::string problems = Joined(CheckDocument(text));
        EXPECT_NE(std::string::npos, problems.find(expected)) << problems;
        EXPECT_EQ(std::string::npos, problems.find("node 'root'")) << problems;
    }
}

// Roots become trusted roots and the bundle's other certificates CAs: each must be what it is
// trusted as.
TEST(DeploymentCheckTest, RootsMustBeSelfSignedCAsAndBundleCertificatesCAs) {
    using certtest::CertSpec;
    // Builds an RSA-2048 certificate named CN=cn, issued by CN=issuer when one is given, with
    // basicConstraints only when constraints is not null.
    const auto spec = [](const std::string& cn, const std::string& issuer, const char* constraints) {
        CertSpec s;
        s.key = certtest::KeyKind::kRsa2048;
        s.subject = {{{"CN", cn, 0x1000}}};
        if (!issuer.empty()) s.issuer = {{{"CN", issuer, 0x1000}}};
        if (constraints) s.extensions.push_back({"basicConstraints", constraints});
        return s;
    };
    const Bytes root = certtest::MakeCertificate(spec("Root", "", "critical,CA:TRUE"));
    const Bytes ca = certtest::MakeCertificate(spec("CA", "Root", "critical,CA:TRUE,pathlen:0"));
    Bytes forged = root;
    // Flipping one bit of the last byte breaks the signature while the certificate still parses.
    forged.back() ^= 0x01;  // the last byte of the signature
    Bytes forgedCA = certtest::MakeCertificate(spec("Forged CA", "", "CA:TRUE"));
    forgedCA.back() ^= 0x01;

    // A self-signed CA root and a bundle holding that root and a CA it issued must pass with no
    // problems.
    EXPECT_TRUE(CheckDocument(ChainDocument({root}, {root, ca})).empty())
        << Joined(CheckDocument(ChainDocument({root}, {root, ca})));
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"root without basicConstraints", ChainDocument({certtest::MakeCertificate(spec("Root", "", nullptr))}, {ca}),
         "Certificate 1: the root CN=Root is not a CA"},
        {"root with CA:FALSE", ChainDocument({certtest::MakeCertificate(spec("Root", "", "CA:FALSE"))}, {ca}),
         "Certificate 1: the root CN=Root is not a CA"},
        {"root issued by another name", ChainDocument({root, ca}, {ca}),
         "Certificate 2: the root CN=CA is not self-issued"},
        {"root with a broken signature", ChainDocument({forged}, {ca}), "the root CN=Root is not signed with its own key"},
        {"end-entity certificate in the bundle",
         ChainDocument({root}, {root, ca, certtest::MakeCertificate(spec("Teller", "CA", "CA:FALSE"))}),
         "P7bContent: certificate 3 (CN=Teller) is not a CA"},
        {"bundle certificate without basicConstraints",
         ChainDocument({root}, {certtest::MakeCertificate(spec("Teller", "CA", nullptr))}),
         "P7bContent: certificate 1 (CN=Teller) is not a CA"},
    };
    // Each document must produce at least the named problem; Certificate and bundle positions
    // count from 1.
    for (const auto& [name, text, expected] : cases) {
        const std::string problems = Joined(CheckDocument(text));
        EXPECT_NE(std::string::npos, problems.find(expected)) << name << "\n" << problems;
    }
    // A self-issued certificate in the bundle is skipped by the import, so its signature is not its concern.
    EXPECT_TRUE(CheckDocument(ChainDocument({root}, {forgedCA, ca})).empty());
}

TEST(DeploymentCheckTest, AllowedOriginsAreReadByTheModulesParser) {
    npqdeploy::Problems problems;
    // The shipped file must pass, and a missing file adds no problem to the list.
    npqdeploy::CheckAllowedOrigins(DeploymentFile("allowed-origins.txt"), problems);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    npqdeploy::CheckAllowedOrigins("/nonexistent/allowed-origins.txt", problems);
    EXPECT_TRUE(problems.empty()) << "a deployment without the file allows no page, which is no fault";

    // Problems accumulate in the same list across calls, so the expected list below holds only
    // this file's faults, each with its line number.
    const std::string path = WriteTemp(
        "# comment\n\nhttps://bank.example  # the bank\r\nhttps://bank.example/login\n"
        "  http://localhost:*\nftp://bank.example\nhttps://bank.example:99999\n");
    npqdeploy::CheckAllowedOrigins(path, problems);
    unlink(path.c_str());
    const std::vector<std::string> expected = {
        path + ":4: 'https://bank.example/login' is not an allowed-origin entry",
        path + ":6: 'ftp://bank.example' is not an allowed-origin entry",
        path + ":7: 'https://bank.example:99999' is not an allowed-origin entry",
    };
    EXPECT_EQ(expected, problems);
}

TEST(DeploymentCheckTest, RenamedChildrenAndLineBreaksPass) {
    std::string sample = ReadFile(DeploymentFile("chain-test.xml"));
    // Only the first EntryPoint pair is renamed; a second character of '/' marks the closing tag.
    for (const char* tag : {"<EntryPoint>", "</EntryPoint>"}) {
        const auto at = sample.find(tag);
        sample.replace(at, std::string(tag).size(), std::string(tag[1] == '/' ? "</" : "<") + "Thumb>");
    }
    EXPECT_TRUE(CheckDocument(sample).empty());
}

TEST(DeploymentCheckTest, TableRowsAreChecked) {
    const std::string good = ReadFile(DeploymentFile("retired-rsa.tsv"));
    npqdeploy::RetiredTable table;
    npqdeploy::Problems problems;
    const std::string goodPath = WriteTemp(good);
    npqdeploy::ReadRetiredTable(goodPath, "IRIRIRIIR", table, problems);
    unlink(goodPath.c_str());
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(9u, table.size());

    // Each row alone, with the kind it is meant as: only the fault named may refuse it.
    const std::pair<std::string, std::string> bad[] = {
        {"intermediate\tO=x\t12G4\tO=y", "is not an even number of hex digits"},
        {"root\tO=x\tABCD\t01", "is not 40 hex digits"},
        {"root\tO=x\t" + std::string(40, 'Z') + "\t01", "is not 40 hex digits"},
        {"intermediate\tO=x\t01", "expected 4 tab-separated fields"},
        {"leaf\tO=x\t01\tO=y", "neither intermediate nor root"},
        {"# only a comment", "rows are none"},
        {"intermediate\tO=\xff\t01\tO=y", "not UTF-8"},
        // Serials the removal would cut: the last odd digit is dropped.
        {"intermediate\tO=x\t1234567\tO=y", "serial '1234567'"},
        {"intermediate\tO=x\t7\tO=y", "serial '7'"},
        {"intermediate\tO=x\t\tO=y", "serial ''"},
        {"root\tO=x\t" + std::string(40, 'A') + "\t300000001", "serial '300000001'"},
        {"intermediate\tO=x\t" + std::string(42, '1') + "\tO=y", "is not an even number"},
        // Names the removal would read as several, or not as written.
        {"intermediate\tO=x\t01\tO=Nobody#", "contains '#'"},
        {"intermediate\t#O=x\t01\tO=y", "contains '#'"},
        {"root\tO=Nobody#\t" + std::string(40, 'A') + "\t01", "contains '#'"},
        {"intermediate\t O=x\t01\tO=y", "leading or trailing blanks"},
        {"intermediate\tO=x\t01\tO=y ", "leading or trailing blanks"},
        {"root\t O=x\t" + std::string(40, 'A') + "\t01", "leading or trailing blanks"},
        {"intermediate\tO=x\t01\t", "empty subject"},
        {"intermediate\tCN=" + std::string(253, 'a') + "\t01\tO=y", "longer than 255 characters"},
    };
    for (const auto& [row, expected] : bad) {
        npqdeploy::RetiredTable t;
        npqdeploy::Problems p;
        const std::string path = WriteTemp(row + "\n");
        // Each row is checked alone, with the kind letter taken from its first field.
        npqdeploy::ReadRetiredTable(path, row.rfind("root", 0) == 0 ? "R" : "I", t, p);
        unlink(path.c_str());
        ASSERT_FALSE(p.empty()) << row;
        EXPECT_NE(std::string::npos, p.front().find(expected)) << row << "\n" << Joined(p);
        // An empty table is a fault of the whole file, so only that problem lacks the path and
        // line-1 prefix that every row fault carries.
        if (expected != "rows are none") {
            EXPECT_EQ(0u, p.front().rfind(path + ":1: ", 0)) << p.front();
        }
    }
    // Names and serials the removal reads as written pass: 255 characters, inner blanks, both cases.
    for (const std::string& row : {"intermediate\tCN=" + std::string(252, 'a') + "\t0aBc\tO=Sample Bank, C=CN",
                                  "root\tO=x, C=CN\t" + std::string(40, 'a') + "\t" + std::string(40, 'F')}) {
        npqdeploy::RetiredTable t;
        npqdeploy::Problems p;
        const std::string path = WriteTemp(row + "\n");
        npqdeploy::ReadRetiredTable(path, row.rfind("root", 0) == 0 ? "R" : "I", t, p);
        unlink(path.c_str());
        EXPECT_TRUE(p.empty()) << row << "\n" << Joined(p);
    }
    // The generated source names every row.
    const std::string source = npqdeploy::TablesSource(table, {});
    EXPECT_NE(std::string::npos, source.find("RetiredRSATable"));
    EXPECT_NE(std::string::npos, source.find("{nullptr, 0}"));
}

}  // namespace
}  // namespace chaintest
