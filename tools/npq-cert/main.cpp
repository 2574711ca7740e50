// npq-cert: puts certificates and their keys where the module finds them, and shows them.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pal/wincrypt_base.h"
#include "tools/npq-cert/commands.h"
#include "tools/npq-cert/key_files.h"
#include "tools/npq-cert/report.h"
#include "tools/npq-cert/token_commands.h"

namespace {

// Printed to standard output for --help, -h or help as the first argument, and for --help after
// any accepted command except token. The exit statuses it lists are the kExit constants of
// report.h.
const char kUsage[] =
    "usage:\n"
    "  npq-cert import-pfx FILE [--password PW] [--provider NAME] [--container NAME]\n"
    "                      [--key-spec exchange|signature]\n"
    "      puts the key of a PKCS #12 file into a new container of a provider (default: the\n"
    "      shipped RSA provider, a fresh container name, the exchange key) and its certificate\n"
    "      into the current user's MY store, linked to that key\n"
    "  npq-cert import-container --provider NAME --container NAME --key-spec exchange|signature\n"
    "                      --key KEY.pem --cert CERT.pem\n"
    "      puts a key and its certificate into a provider's key container, in no store\n"
    "  npq-cert import-cert FILE STORE [--machine]\n"
    "      puts a certificate without a key (PEM or DER) into a store such as CA or ROOT\n"
    "  npq-cert list [STORE] [--machine]\n"
    "      the certificates of a store (default MY), one a line: thumbprint, subject, issuer,\n"
    "      serial, validity and, when it has one, the provider and container of its key\n"
    "  npq-cert delete STORE THUMBPRINT [--machine]\n"
    "      removes a certificate from a store (its key container stays)\n"
    "  npq-cert export STORE THUMBPRINT [--machine]\n"
    "      writes a certificate as PEM to standard output\n"
    "  npq-cert providers [--register [DIR]]\n"
    "      the installed providers; --register registers the shipped ones from DIR (default:\n"
    "      found beside this program) in the machine hive, which its file's owner may write\n"
    "  npq-cert containers PROVIDER\n"
    "      each key container of a provider with the certificates of its keys\n"
    "  npq-cert token list\n"
    "      the PKCS#11 tokens present (p11-kit's modules, or the machine hive's list): slot and\n"
    "      token flags and each container's URI with its certificate's subject; asks no PIN\n"
    "  npq-cert token sync\n"
    "      copies the RSA certificate of each key on the inserted tokens into the current user's\n"
    "      MY store, linked to that key (an earlier copy is replaced); never asks for a PIN\n"
    "  npq-cert --help\n"
    "STORE is MY, CA, ROOT or another existing store; --machine takes the local machine's store\n"
    "instead of the current user's. The hives live under $NPQ_PLATFORM_ROOT when it is set.\n"
    "Exit status: 0 on success, 1 when the operation failed, 2 for a wrong command line.\n";

// Writes to standard error and returns kExitUsage (2), so every command-line check can simply
// return its result.
int UsageError(const std::string& problem) {
    std::fprintf(stderr, "npq-cert: %s (npq-cert --help shows the usage)\n", problem.c_str());
    return npqcert::kExitUsage;
}

// The parsed command line: positional arguments in order, options with a value keyed by their
// name, and the switches that were given.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> switches;

    // Only the map's copy of the password is wiped here. ImportPfx wipes its own copy separately.
    ~Arguments() {
        if (const auto found = values.find("--password"); found != values.end()) npqcert::WipeString(found->second);
    }
    // Returns null when the option was absent. A present but empty value ("--provider=") is a
    // non-null empty string, which callers reject separately.
    const std::string* Value(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : &found->second;
    }
    bool Has(const std::string& name) const { return switches.count(name) != 0; }
};

// Splits argv[2...] into positional arguments, options with a value ("--name VALUE" or
// "--name=VALUE") and switches; options outside the command's sets are an error. The password's
// text is wiped from argv once copied so that it does not linger in the process's command line.
bool ParseArguments(int argc, char** argv, const std::set<std::string>& valueOptions,
                    const std::set<std::string>& switchOptions, Arguments* out, std::string* problem) {
    // After "--", every further argument is positional, even one that begins with "--".
    bool optionsEnded = false;
    for (int at = 2; at < argc; ++at) {
        const std::string argument = argv[at];
        // Single-dash and one-character arguments such as "-x" or "-" are positional, since only
        // "--" starts an option.
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            out->positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The name ends at the first '=' only, so "--password=a=b" gives the name "--password" and
        // the value "a=b".
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        // A switch counts only without '='. "--machine=1" falls through and is reported as an
        // unexpected option unless the name is also a value option.
        if (switchOptions.count(name) && equals == std::string::npos) {
            out->switches.insert(name);
            continue;
        }
        if (!valueOptions.count(name)) {
            *problem = "unexpected option " + name;
            return false;
        }
        // A repeated value option is an error rather than a silent overwrite.
        if (out->values.count(name)) {
            *problem = "option " + name + " given twice";
            return false;
        }
        // source points into argv itself rather than at a copy, so the wipe below clears the
        // process's own argument text.
        char* source = nullptr;
        if (equals != std::string::npos) {
            source = argv[at] + equals + 1;
        } else if (at + 1 < argc) {
            // The next argument is consumed whatever it looks like, so "--password --x" sets the
            // password to "--x".
            source = argv[++at];
        } else {
            *problem = "option " + name + " needs a value";
            return false;
        }
        out->values[name] = source;
        // The value is already copied into the map on the line above. For "--password=PW" only the
        // part after '=' is wiped; the option name stays visible.
        if (name == "--password") npqcert::WipeMemory(source, std::strlen(source));
    }
    return true;
}

// Leaves *keySpec unchanged when the text is neither word.
bool ParseKeySpec(const std::string& text, DWORD* keySpec) {
    if (text == "exchange") {
        *keySpec = AT_KEYEXCHANGE;
    } else if (text == "signature") {
        *keySpec = AT_SIGNATURE;
    } else {
        return false;
    }
    return true;
}

// The key spec is set to the exchange key before options are read, so an absent --key-spec keeps
// that default.
int ImportPfx(const Arguments& args) {
    if (args.positional.size() != 1) return UsageError("import-pfx takes one PKCS #12 file");
    npqcert::PfxImport request;
    request.file = args.positional[0];
    // The password is assigned only when the option was given, so an absent password stays
    // distinct from an empty one.
    if (const std::string* password = args.Value("--password")) request.password = *password;
    if (const std::string* provider = args.Value("--provider")) request.provider = *provider;
    if (const std::string* container = args.Value("--container")) request.container = *container;
    request.keySpec = AT_KEYEXCHANGE;
    if (const std::string* spec = args.Value("--key-spec"); spec && !ParseKeySpec(*spec, &request.keySpec))
        return UsageError("--key-spec is exchange or signature");
    // These checks run after the values are copied: a present but empty value is refused rather
    // than taken as the default.
    if (args.Value("--provider") && request.provider.empty()) return UsageError("--provider is empty");
    if (args.Value("--container") && request.container.empty()) return UsageError("--container is empty");
    const int status = npqcert::CommandImportPfx(request);
    // The request holds its own copy of the password, so it is wiped here, after the command, in
    // addition to the copy in Arguments.
    if (request.password) npqcert::WipeString(*request.password);
    return status;
}

// All five options must be present and non-empty before any is read, so the dereferences of Value
// below are never null.
int ImportContainer(const Arguments& args) {
    if (!args.positional.empty()) return UsageError("import-container takes options only");
    npqcert::ContainerImport request;
    const char* required[] = {"--provider", "--container", "--key-spec", "--key", "--cert"};
    for (const char* name : required) {
        const std::string* value = args.Value(name);
        if (!value || value->empty()) return UsageError(std::string("import-container needs ") + name);
    }
    request.provider = *args.Value("--provider");
    request.container = *args.Value("--container");
    request.keyFile = *args.Value("--key");
    request.certFile = *args.Value("--cert");
    if (!ParseKeySpec(*args.Value("--key-spec"), &request.keySpec))
        return UsageError("--key-spec is exchange or signature");
    return npqcert::CommandImportContainer(request);
}

}  // namespace

// Commands are told apart by argv[1]. Each gets its own sets of allowed options, then its own
// check of the positional count.
int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return npqcert::kExitOk;
    }

    // token takes its raw arguments after the command word, unparsed, and handles its own
    // subcommands and options.
    if (command == "token") return npqcert::CommandToken(std::vector<std::string>(argv + 2, argv + argc));

    std::set<std::string> valueOptions;
    // Every command parsed here accepts --help.
    std::set<std::string> switchOptions = {"--help"};
    if (command == "import-pfx") {
        valueOptions = {"--password", "--provider", "--container", "--key-spec"};
    } else if (command == "import-container") {
        valueOptions = {"--provider", "--container", "--key-spec", "--key", "--cert"};
    } else if (command == "list" || command == "delete" || command == "export" || command == "import-cert") {
        switchOptions.insert("--machine");
    } else if (command == "providers") {
        switchOptions.insert("--register");
    } else if (command != "containers") {
        return UsageError("unknown command " + command);
    }

    // Declared before parsing so its destructor wipes the password on every return path below.
    Arguments args;
    std::string problem;
    if (!ParseArguments(argc, argv, valueOptions, switchOptions, &args, &problem)) return UsageError(problem);
    // This check comes before any positional-count check, so "npq-cert delete --help" prints the
    // usage even without a store and thumbprint.
    if (args.Has("--help")) {
        std::fputs(kUsage, stdout);
        return npqcert::kExitOk;
    }

    if (command == "import-pfx") return ImportPfx(args);
    if (command == "import-container") return ImportContainer(args);
    if (command == "import-cert") {
        if (args.positional.size() != 2) return UsageError("import-cert takes a certificate file and a store name");
        return npqcert::CommandImportCert(args.positional[0], {args.positional[1], args.Has("--machine")});
    }
    if (command == "list") {
        if (args.positional.size() > 1) return UsageError("list takes at most one store name");
        npqcert::StoreLocation store;
        // Without a store name, store.name keeps StoreLocation's default value.
        if (!args.positional.empty()) store.name = args.positional[0];
        store.machine = args.Has("--machine");
        return npqcert::CommandList(store);
    }
    if (command == "delete" || command == "export") {
        if (args.positional.size() != 2) return UsageError(command + " takes a store name and a thumbprint");
        npqcert::StoreLocation store{args.positional[0], args.Has("--machine")};
        // Both commands share the checks above. In store_commands.cpp, delete opens the store
        // writable and export opens it read-only.
        return command == "delete" ? npqcert::CommandDelete(store, args.positional[1])
                                   : npqcert::CommandExport(store, args.positional[1]);
    }
    if (command == "providers") {
        if (!args.Has("--register")) {
            if (!args.positional.empty()) return UsageError("providers takes no argument without --register");
            return npqcert::CommandProviders();
        }
        if (args.positional.size() > 1) return UsageError("--register takes at most one folder");
        // An empty string makes CommandRegisterProviders look for the modules beside this program.
        return npqcert::CommandRegisterProviders(args.positional.empty() ? std::string() : args.positional[0]);
    }
    // Only containers reaches this point, because every other accepted command has returned above.
    if (args.positional.size() != 1) return UsageError("containers takes one provider name");
    return npqcert::CommandContainers(args.positional[0]);
}
