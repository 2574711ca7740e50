// Ending an open picker from outside its window.
#include "ui/ui.h"

#include <utility>

#include "trace/trace.h"

namespace {
// Pickers run nested main loops on the thread that calls them, so cancellations nest with them.
thread_local PickerCancellation* g_pInnermost = nullptr;
}  // namespace

PickerCancellation::PickerCancellation() : m_pOuter(g_pInnermost) { g_pInnermost = this; }

PickerCancellation::~PickerCancellation() { g_pInnermost = m_pOuter; }

PickerCancellation* PickerCancellation::Innermost() { return g_pInnermost; }

void PickerCancellation::Cancel() {
    TraceHelper trace("PickerCancellation::Cancel");
    m_bCancelled = true;
    // Taken out first: ending the picker may detach it.
    if (auto end = std::exchange(m_endPicker, nullptr)) end();
}

void PickerCancellation::Attach(std::function<void()> endPicker) {
    if (m_bCancelled) {
        endPicker();
        return;
    }
    m_endPicker = std::move(endPicker);
}
