// Behaves as a failing test might, for the runner's own tests:
//   exit N   print a line and end with status N
//   crash    write through a null pointer
//   hang     sleep for ten minutes
//   spawn    start "hang" as a child that inherits stdout and stderr, then end with status 0
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "exit") == 0 && argc > 2) {
        std::printf("probe: exit %s\n", argv[2]);
        return std::atoi(argv[2]);
    }
    if (std::strcmp(mode, "crash") == 0) {
        std::printf("probe: crash\n");
        std::fflush(stdout);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (std::strcmp(mode, "hang") == 0) {
        Sleep(600 * 1000);
        return 0;
    }
    if (std::strcmp(mode, "spawn") == 0) {
        char command[MAX_PATH + 16];
        std::snprintf(command, sizeof command, "\"%s\" hang", argv[0]);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
            return 2;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::printf("probe: child left running\n");
        return 0;
    }
    return 2;
}
