// The subcommands of npq-cert. Each returns the process's exit status and has written its
// messages (one line on standard error per failure) before it returns.
#pragma once

#include <optional>
#include <string>

#include "pal/types.h"

namespace npqcert {

struct StoreLocation {
    std::string name = "MY";
    bool machine = false;  // the local machine's store instead of the current user's
};

struct PfxImport {
    std::string file;
    std::optional<std::string> password;  // wiped by the command
    std::string provider;                 // empty: the shipped RSA provider
    std::string container;                // empty: a fresh unique name
    DWORD keySpec = 0;                    // AT_KEYEXCHANGE or AT_SIGNATURE
};

struct ContainerImport {
    std::string provider;
    std::string container;
    DWORD keySpec = 0;
    std::string keyFile;
    std::string certFile;
};

int CommandImportPfx(PfxImport& request);
int CommandImportContainer(const ContainerImport& request);
// A certificate without a key (PEM or DER) into a system store; one already there is an error.
int CommandImportCert(const std::string& file, const StoreLocation& store);
int CommandList(const StoreLocation& store);
int CommandDelete(const StoreLocation& store, const std::string& thumbprint);
int CommandExport(const StoreLocation& store, const std::string& thumbprint);
int CommandProviders();
// moduleDir empty: the shipped providers' folder found beside this program.
int CommandRegisterProviders(const std::string& moduleDir);
int CommandContainers(const std::string& provider);

}  // namespace npqcert
