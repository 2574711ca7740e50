// A page's script that cancels the open window from the window's own loop, as when the page goes
// away while the window waits. The script runs once the driver (the person, on a thread of its
// own) has seen the window, so that on a slow machine the cancellation never comes before the
// window does and the test checks the window's end, not a race with its start.
#pragma once

#include <glib.h>

#include <atomic>

#include "ui/ui.h"

namespace uitest {

class CancelWhenSeen {
public:
    CancelWhenSeen() : m_source(g_timeout_add(20, Poll, this)) {}
    ~CancelWhenSeen() {
        if (!m_fired) g_source_remove(m_source);
    }
    CancelWhenSeen(const CancelWhenSeen&) = delete;
    CancelWhenSeen& operator=(const CancelWhenSeen&) = delete;

    // From the driver's thread.
    void Seen() { m_seen = true; }
    // From this thread, outside any window's loop.
    void Cancel() { m_cancellation.Cancel(); }

private:
    static gboolean Poll(gpointer self) {
        auto* cancel = static_cast<CancelWhenSeen*>(self);
        if (!cancel->m_seen) return G_SOURCE_CONTINUE;
        cancel->m_fired = true;
        cancel->m_cancellation.Cancel();
        return G_SOURCE_REMOVE;
    }

    PickerCancellation m_cancellation;
    std::atomic<bool> m_seen{false};
    bool m_fired = false;
    guint m_source;
};

}  // namespace uitest
