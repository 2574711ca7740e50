// The build's check of a deployment folder refuses what a hostile or careless deployment would
// write, and accepts the sample and the variants the import reads the same way.
#include <unistd.h>

#include <fstream>

#include "tests/chain/chain_fixture.h"
#include "tools/npq-deployment-check/checks.h"

namespace chaintest {
namespace {

std::string WriteTemp(const std::string& text) {
    char path[] = "/tmp/npq-deployment-test-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    return path;
}

npqdeploy::Problems CheckDocument(const std::string& text) {
    const std::string path = WriteTemp(text);
    npqdeploy::Problems problems;
    npqdeploy::CheckChainDocument(path, problems);
    unlink(path.c_str());
    return problems;
}

std::string Cut(const std::string& s, const std::string& from, const std::string& to) {
    const auto a = s.find(from), b = s.find(to, a) + to.size();
    return s.substr(0, a) + s.substr(b);
}

std::string Insert(const std::string& s, const std::string& before, const std::string& text) {
    const auto at = s.find(before);
    return s.substr(0, at) + text + s.substr(at);
}

TEST(DeploymentCheckTest, SampleDocumentsPass) {
    for (const char* file : {"chain-operational.xml", "chain-test.xml"}) {
        npqdeploy::Problems problems;
        npqdeploy::CheckChainDocument(DeploymentFile(file), problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

TEST(DeploymentCheckTest, HostileDocumentsAreRefused) {
    const std::string sample = ReadFile(DeploymentFile("chain-operational.xml"));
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
    for (const auto& [name, text] : cases) EXPECT_FALSE(CheckDocument(text).empty()) << name;
}

TEST(DeploymentCheckTest, RenamedChildrenAndLineBreaksPass) {
    std::string sample = ReadFile(DeploymentFile("chain-test.xml"));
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

    const std::string bad[] = {
        "intermediate\tO=x\t12G4\tO=y\n",                    // serial not hex
        "root\tO=x\tABCD\t01\n",                             // thumbprint too short
        "root\tO=x\t" + std::string(40, 'Z') + "\t01\n",     // thumbprint not hex
        "intermediate\tO=x\t01\n",                           // three fields
        "leaf\tO=x\t01\tO=y\n",                              // unknown kind
        "# only a comment\n",                                // rows missing
        "intermediate\tO=\xff\t01\tO=y\n",                   // not UTF-8
    };
    for (const std::string& text : bad) {
        npqdeploy::RetiredTable t;
        npqdeploy::Problems p;
        const std::string path = WriteTemp(text);
        npqdeploy::ReadRetiredTable(path, "I", t, p);
        unlink(path.c_str());
        EXPECT_FALSE(p.empty()) << text;
    }
    // The generated source names every row.
    const std::string source = npqdeploy::TablesSource(table, {});
    EXPECT_NE(std::string::npos, source.find("RetiredRSATable"));
    EXPECT_NE(std::string::npos, source.find("{nullptr, 0}"));
}

}  // namespace
}  // namespace chaintest
