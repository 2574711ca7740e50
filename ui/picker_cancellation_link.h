// The link between the caller's PickerCancellation and the picker it opens. Internal to ui/.
#pragma once

#include <functional>
#include <utility>

#include "ui/ui.h"

// Lets the innermost PickerCancellation of the thread end the picker with cancel (as Cancel does)
// for as long as the link lives.
class PickerCancellationLink {
public:
    explicit PickerCancellationLink(std::function<void()> cancel) : m_pCancellation(PickerCancellation::Innermost()) {
        if (m_pCancellation) m_pCancellation->Attach(std::move(cancel));
    }
    ~PickerCancellationLink() {
        if (m_pCancellation) m_pCancellation->Detach();
    }
    PickerCancellationLink(const PickerCancellationLink&) = delete;
    PickerCancellationLink& operator=(const PickerCancellationLink&) = delete;

private:
    PickerCancellation* m_pCancellation;
};
