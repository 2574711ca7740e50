// The host's services for provider modules (providers/provider_host.h) on GTK.
#include <exception>

#include "trace/trace.h"
#include "ui/gtk_session.h"
#include "ui/pin_dialog.h"
#include "ui/ui.h"

namespace {

constexpr uint32_t kSilentContext = 0x80090022;  // NTE_SILENT_CONTEXT
constexpr uint32_t kFail = 0x80090020;           // NTE_FAIL

bool PromptUsable(const NPQ_PIN_PROMPT* prompt) { return prompt && prompt->cbSize >= sizeof(NPQ_PIN_PROMPT); }

// Runs show() when a window can be shown. Nothing may leave for the C caller, not even a failed
// allocation.
template <typename Show>
uint32_t OnDisplay(Show show) {
    try {
        return EnsureGtkDisplay() ? show() : kSilentContext;
    } catch (const std::exception&) {
        return kFail;
    }
}

uint32_t AskPin(const NPQ_PIN_PROMPT* prompt, char* pin, uint32_t* size) {
    TraceHelper trace("AskPin");
    if (!PromptUsable(prompt) || !pin || !size) return ERROR_INVALID_PARAMETER;
    return OnDisplay([&] { return CPinDialog().DoModal(*prompt, pin, size); });
}

uint32_t WithPinPadNotice(const NPQ_PIN_PROMPT* prompt, NPQ_PIN_PAD_WORK work, void* arg) {
    TraceHelper trace("WithPinPadNotice");
    if (!PromptUsable(prompt) || !work) return ERROR_INVALID_PARAMETER;
    return OnDisplay([&] { return CPinPadNotice().Run(*prompt, work, arg); });
}

constexpr NPQ_PROVIDER_HOST kServices{sizeof(NPQ_PROVIDER_HOST), NPQ_PROVIDER_HOST_VERSION, AskPin,
                                      WithPinPadNotice};

}  // namespace

const NPQ_PROVIDER_HOST* TokenPinServices() { return &kServices; }
