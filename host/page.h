// One page's agent and the allow-list its calls are checked against. Internal to host/.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "agent/CryptoAgent.h"
#include "host/json.h"
#include "origins/origins.h"
#include "pal/types.h"

namespace npq::host {

enum class Method { SelectCertificate, GetSignCertInfo, SignMsgPKCS7, GetLastErrorDesc };

// The method of that name (exact case, as the plug-in's scripting object compares), or false.
bool MethodByName(std::u16string_view name, Method* method);

// S_OK when the frame's origin, as the browser reported it (a serialized origin), is on the list
// and so is every page that frames it, up to the top (ancestors: the parent first), each of the
// frame's own origin, the rule the plug-in applies; E_ACCESSDENIED otherwise, also for "null" and
// for anything that is not exactly a serialized origin.
HRESULT CheckPageOrigins(const OriginAllowList& list, std::string_view frameOrigin,
                         const std::vector<std::string>& ancestors);

// What a call answers: a result (JSON text), a failed method (its status, the agent's last status
// now), or a request the method cannot take (wrong argument count or types; nothing changed).
struct CallOutcome {
    enum class Kind { Result, Failed, BadArguments };
    Kind kind = Kind::BadArguments;
    std::string resultJson;
    HRESULT status = S_OK;
};

struct CPage {
    CPage();
    // The allow-list is read once, when the page's first call makes its agent, as the plug-in
    // reads it once per embedded object.
    OriginAllowList origins;
    CCryptoAgent agent;

    // Checks the origins (GetLastErrorDesc is open to every page, as in the plug-in), converts the
    // arguments as the plug-in's adapters do and calls the agent.
    CallOutcome Call(Method method, const std::vector<JsonValue>& args, std::string_view frameOrigin,
                     const std::vector<std::string>& ancestors);
    // The agent's GetLastErrorDesc text as a JSON string literal ("" if it cannot be had).
    std::string LastErrorJson();
};

}  // namespace npq::host
