// What NP_Install can change, read before and after it runs: the trusted-root entries of the
// machine hive and the "CA" stores of the local machine and the current user.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace npqinstall {

struct Entry {
    std::string subject;          // the certificate's subject text, or a note when unreadable
    std::vector<unsigned char> blob;  // trusted-root entries: the "Blob" value
};

// Keyed by thumbprint (upper-case hex).
using EntryMap = std::map<std::string, Entry>;

struct MachineState {
    EntryMap trustedRoots;
    EntryMap machineCA;
    EntryMap userCA;
};

// Reads the three places without changing anything; a place that cannot be read reads empty.
MachineState ReadMachineState();

// Writes the differences from before to after as report lines; returns how many there were.
int ReportChanges(const MachineState& before, const MachineState& after);

}  // namespace npqinstall
