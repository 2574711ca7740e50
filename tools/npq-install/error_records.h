// The error records of the module's run, collected by a logger session inside npq-install.
// The module writes records only when a session is running and its provider was registered in
// the process, so npq-install starts a session (when no other logger runs) and lets NP_Initialize
// register the provider before NP_Install.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace npqinstall {

struct ErrorRecord {
    std::string label;
    std::uint32_t status = 0;
    // "label: status 0x80070002"
    std::string Text() const;
    // Whether the record stands for a step that failed. A retired root that was never on this
    // machine ends its row with the missing trusted-root key (0x80070002 from DeleteRegistryKey):
    // nothing to remove is no failure.
    bool IsFailure() const;
};

class ErrorRecordSession {
public:
    ErrorRecordSession();
    ~ErrorRecordSession();
    ErrorRecordSession(const ErrorRecordSession&) = delete;
    ErrorRecordSession& operator=(const ErrorRecordSession&) = delete;

    // False when another logger session runs (the records go there) or none could be started.
    bool Running() const { return m_running; }
    bool OtherLogger() const { return m_otherLogger; }
    // The error records received so far.
    std::vector<ErrorRecord> Drain();

private:
    bool m_running = false;
    bool m_otherLogger = false;
    int m_lock = -1;
    int m_listener = -1;
    std::vector<int> m_clients;
    std::string m_socketPath;
};

}  // namespace npqinstall
