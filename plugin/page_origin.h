// The origin of the page that embeds an instance, and the decision, taken once per scripting
// object, whether that page may use the agent.
#pragma once
#include <optional>
#include <string>

#include "origins/origins.h"
#include "pal/npapi.h"

// What the browser told about the page: its origin when one could be computed, and the text read
// (a serialized origin, an address, or a note why there is none) for the trace.
struct PageOrigin {
    std::optional<npq::Origin> origin;
    std::string shown;
};

// Asks the browser: its own answer for the document's origin (NPNVdocumentOrigin) where it gives
// one, otherwise the href of the window object's location. A host that answers neither gives no
// origin.
PageOrigin ReadPageOrigin(NPP instance);

// Whether the page of one scripting object may use the agent: its origin and the origin of every
// page that frames it, up to the top window, must be on the allow-list; a framing page the
// engine will not let the page read (another origin) refuses it. The first Allows() reads the
// origins and the allow-list; later calls answer from the stored decision.
class COriginGate {
public:
    bool Allows(NPP instance) {
        if (m_state == State::Undecided) Decide(instance);
        return m_state == State::Allowed;
    }
    // The origin (or what was read instead) of the last decision, and the framing page that
    // refused it if one did; empty before it.
    const std::string& ShownOrigin() const { return m_shown; }

private:
    enum class State { Undecided, Allowed, Refused };
    void Decide(NPP instance);

    State m_state = State::Undecided;
    std::string m_shown;
};
