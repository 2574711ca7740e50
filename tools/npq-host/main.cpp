// npq-host: the native messaging host the browser starts for its extension, one process per
// connection. Standard input carries the requests, standard output only the framed answers.
// The browser's arguments (the caller's origin or the manifest's path and extension id) are not
// needed: the manifest already names the only extensions that may start it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "host/host.h"
#include "pal/provider_host.h"
#include "resources/resources.h"
#include "trace/trace.h"
#include "ui/ui.h"

int main() {
    // The answers get a descriptor of their own and standard output becomes standard error, so
    // nothing a library prints can end up between two frames.
    const int answers = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answers < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fputs("npq-host: cannot set up the answer channel\n", stderr);
        return 1;
    }
    // A browser that closed the port makes writes fail instead of ending the process mid-call.
    signal(SIGPIPE, SIG_IGN);
    AttachModuleResources();
    ResolveTraceWriter();
    RegisterTraceProvider();
    pal::SetProviderHost(TokenPinServices());
    const int status = npq::host::RunNativeHost(STDIN_FILENO, answers);
    UnregisterTraceProvider();
    close(answers);
    return status;
}
