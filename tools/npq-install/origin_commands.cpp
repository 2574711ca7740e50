/*
 * Carries out npq-install's three allowed-origin commands. Allow and deny first parse the text
 * into an origin entry, so a malformed origin returns the usage status and changes nothing. They
 * then change the machine hive's list and print the entry as ToString renders it. Listing reads
 * the machine's allowed and denied lists and prints the deployment's built-in entries and the
 * machine's own, one tab-separated line each with its source.
 */
#include "tools/npq-install/origin_commands.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "origins/origins.h"
#include "pal/registry.h"

namespace npqinstall {
namespace {

const char kEntryForms[] =
    "an origin such as https://bank.example, https://bank.example:8443, http://localhost:* (any port),\n"
    "https://*.bank.example (its subdomains) or file://";

// On failure the problem and the accepted forms go to standard error, and an empty optional comes
// back.
std::optional<npq::OriginEntry> ParseOrFail(const std::string& text) {
    auto entry = npq::ParseOriginEntry(text);
    if (!entry)
        std::fprintf(stderr, "npq-install: not an origin: %s: %s\nexpected %s\n", text.c_str(),
                     npq::OriginEntryProblem(text).c_str(), kEntryForms);
    return entry;
}

// Access denied gets a hint about the needed right; other statuses show only their number.
void ReportRegistryError(const char* what, LONG status) {
    std::fprintf(stderr, "npq-install: %s: error %ld%s\n", what, static_cast<long>(status),
                 status == static_cast<LONG>(ERROR_ACCESS_DENIED)
                     ? " (access denied: only an administrator may change the machine's list)"
                     : "");
}

}  // namespace

int CommandAllowOrigin(const std::string& origin) {
    const auto entry = ParseOrFail(origin);
    if (!entry) return kExitUsage;
    const LONG status = npq::AllowMachineOrigin(*entry);
    if (status != ERROR_SUCCESS) {
        ReportRegistryError("cannot add the origin to the machine's list", status);
        return kExitFailed;
    }
    std::printf("allowed: %s\n", entry->ToString().c_str());
    return kExitOk;
}

int CommandDenyOrigin(const std::string& origin) {
    const auto entry = ParseOrFail(origin);
    if (!entry) return kExitUsage;
    const LONG status = npq::DenyMachineOrigin(*entry);
    // A not-found status means the entry was not in the list; it is reported apart from other
    // registry errors, though both exit with 1.
    if (status == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        std::fprintf(stderr, "npq-install: %s is not in the list\n", entry->ToString().c_str());
        return kExitFailed;
    }
    if (status != ERROR_SUCCESS) {
        ReportRegistryError("cannot remove the origin from the machine's list", status);
        return kExitFailed;
    }
    std::printf("denied: %s\n", entry->ToString().c_str());
    return kExitOk;
}

int CommandListOrigins() {
    std::vector<std::string> allowed, denied, rejected;
    const LONG status = npq::ReadMachineOrigins(&allowed, &denied);
    // No entry applies then: the module refuses every page rather than drop the hive's denials.
    if (status != ERROR_SUCCESS) {
        ReportRegistryError("cannot read the machine's list", status);
        std::fprintf(stderr, "npq-install: every page is refused while %s cannot be read\n",
                     pal::MachineHivePath().c_str());
        return kExitFailed;
    }
    npq::OriginAllowList deployment;
    // The deployment's text is parsed into entries; lines it refuses are collected in rejected.
    deployment.AddText(npq::DeploymentOriginsText(), &rejected);
    for (const npq::OriginEntry& entry : deployment.Entries()) {
        const std::string text = entry.ToString();
        // A denial is matched by exact text, so it marks an entry only when stored as ToString
        // renders it.
        const bool isDenied = std::find(denied.begin(), denied.end(), text) != denied.end();
        std::printf("%s\t%s\n", text.c_str(), isDenied ? "deployment, denied on this machine" : "deployment");
    }
    // Machine entries are printed as stored, not re-rendered. Unparsable ones join rejected and
    // are reported after the list, and the command still exits 0.
    for (const std::string& text : allowed) {
        if (npq::ParseOriginEntry(text))
            std::printf("%s\tmachine\n", text.c_str());
        else
            rejected.push_back(text);
    }
    for (const std::string& text : rejected) std::fprintf(stderr, "npq-install: ignored, not an origin: %s\n", text.c_str());
    return kExitOk;
}

}  // namespace npqinstall
