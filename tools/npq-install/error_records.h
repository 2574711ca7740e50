// The error records of the module's run, collected by a logger session inside npq-install.
// The module writes records only when a session is running and its provider was registered in
// the process, so npq-install starts a session (when no other logger runs) and lets NP_Initialize
// register the provider before NP_Install.
#pragma once
#include <string>
#include <vector>

namespace npqinstall {

class ErrorRecordSession {
public:
    ErrorRecordSession();
    ~ErrorRecordSession();
    ErrorRecordSession(const ErrorRecordSession&) = delete;
    ErrorRecordSession& operator=(const ErrorRecordSession&) = delete;

    // False when another logger session runs (the records go there) or none could be started.
    bool Running() const { return m_running; }
    bool OtherLogger() const { return m_otherLogger; }
    // The error records received so far, each as "label: status 0x...".
    std::vector<std::string> Drain();

private:
    bool m_running = false;
    bool m_otherLogger = false;
    int m_lock = -1;
    int m_listener = -1;
    std::vector<int> m_clients;
    std::string m_socketPath;
};

}  // namespace npqinstall
