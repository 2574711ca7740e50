// The agent's busy mark for a call that may wait for the user. Internal to agent/.
#pragma once

#include "agent/CryptoAgent.h"
#include "ui/ui.h"

// Held for as long as a call may wait for the user: the picker, or a provider's PIN dialog while
// a signature waits for it. Their nested loops run page script, which finds the agent busy, and
// the agent's instance can end the wait through the cancellation (a PIN dialog opened meanwhile
// links itself to it as the picker does).
class CCryptoAgent::BusyScope {
public:
    explicit BusyScope(CCryptoAgent& agent) : m_agent(agent) { m_agent.m_pPickerCancellation = &m_cancellation; }
    ~BusyScope() { m_agent.m_pPickerCancellation = nullptr; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CCryptoAgent& m_agent;
    PickerCancellation m_cancellation;
};
