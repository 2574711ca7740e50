// What NP_Install must leave in the machine's certificate stores, read from the module before the
// call, and the check of the stores after it. NP_Install itself reports nothing: a chain import or
// a retired-certificate removal that failed shows only here.
#pragma once
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace npq_store_check {

struct TrustedRoot {
    std::wstring key;                // below HKEY_LOCAL_MACHINE
    std::vector<BYTE> blob;          // its "Blob" value
};

struct Retired {
    std::string thumbprint;          // roots: upper-case hex; empty for intermediates
    std::string issuer, serial;      // intermediates: issuer text and serial hex, as in the tables
};

struct Expected {
    std::string problem;             // set when the module's documents could not be read
    std::vector<TrustedRoot> roots;  // every document root as a trusted-root entry
    std::set<std::string> cas;       // thumbprints of the bundles' CA certificates, in the machine's "CA"
    std::vector<Retired> retired;    // gone from the stores, unless also current
};

// The chain documents among the module's resources and the retired-certificate tables.
Expected ReadExpected(HMODULE module);

// Empty when the stores hold what was expected; otherwise what is wrong, in one sentence.
std::string Check(const Expected& expected);

}  // namespace npq_store_check
