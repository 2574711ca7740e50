// npq-deployment-check DIR OUTPUT.cpp: checks a deployment folder at build time and writes the
// retired-certificate tables as C++ source. A broken deployment fails the build here, never an
// installation: every problem is reported as "FILE:LINE: what is wrong" and the exit status is 1.
//
// The folder holds chain-operational.xml, chain-test.xml, retired-rsa.tsv and retired-sm2.tsv,
// and may hold allowed-origins.txt (other files are left alone).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/npq-deployment-check/checks.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: npq-deployment-check DIR OUTPUT.cpp\n");
        return 2;
    }
    const std::string dir = argv[1];
    npqdeploy::Problems problems;
    npqdeploy::CheckChainDocument(dir + "/chain-operational.xml", problems);
    npqdeploy::CheckChainDocument(dir + "/chain-test.xml", problems);
    npqdeploy::RetiredTable rsa, sm2;
    npqdeploy::ReadRetiredTable(dir + "/retired-rsa.tsv", "IRIRIRIIR", rsa, problems);
    npqdeploy::ReadRetiredTable(dir + "/retired-sm2.tsv", "IIRIRIIR", sm2, problems);
    npqdeploy::CheckAllowedOrigins(dir + "/allowed-origins.txt", problems);
    if (!problems.empty()) {
        for (const std::string& p : problems) std::fprintf(stderr, "deployment: %s\n", p.c_str());
        std::fprintf(stderr, "deployment: %zu problem(s) in %s; the module is not built from it\n", problems.size(),
                     dir.c_str());
        return 1;
    }
    const std::string source = npqdeploy::TablesSource(rsa, sm2);
    const std::string output = argv[2];
    std::ofstream out(output + ".tmp", std::ios::binary);
    out << source;
    out.close();
    if (!out || std::rename((output + ".tmp").c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "deployment: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
