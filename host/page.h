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

// S_OK when the frame's origin and the top-level page's origin, as the browser reported them
// (serialized origins), are both on the list; E_ACCESSDENIED otherwise, also for "null" and for
// anything that is not a serialized origin.
HRESULT CheckPageOrigins(const OriginAllowList& list, std::string_view frameOrigin, std::string_view topOrigin);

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
                     std::string_view topOrigin);
    // The agent's GetLastErrorDesc text as a JSON string literal ("" if it cannot be had).
    std::string LastErrorJson();
};

}  // namespace npq::host
