// The certificate picker: the public face of ui/, the only folder that knows GTK.
#pragma once

#include <functional>

#include "certs/cert_filter.h"
#include "pal/types.h"
#include "pal/wincrypt_cert.h"

// The caller's request. Kind 0 and kind 1 share the first two fields; every later field is one
// pointer-sized slot, so field 3 (kind 0: show-always flag; kind 1: title) reads alike in both.
struct SelectCertificateRequest {
    DWORD dwKind;               // 0 or 1
    HINSTANCE hResourceModule;  // module whose string tables the dialog reads
    UINT_PTR uField3;           // kind 0: show-always flag;   kind 1: title (LPCWSTR) or 0
    UINT_PTR uField4;           // kind 0: owner-given flag;   kind 1: OK text (LPCWSTR) or 0
    UINT_PTR uField5;           // kind 0: owner window;       kind 1: Cancel text (LPCWSTR) or 0
    UINT_PTR uField6;           //                             kind 1: owner-given flag
    UINT_PTR uField7;           //                             kind 1: owner window
};

// One certificate of the set: with show-always 0 and exactly one certificate, its duplicate and no
// window; otherwise the modal picker. On success *ppSelectedCert is a new reference the caller
// frees; on failure it is untouched and the status is the last-error mapping of the dialog's error
// (0xA0071002 after Cancel or closing, 0x8007057E when no window can be made, 0x80070057 for a
// missing request or a kind other than 0 and 1). OK with an empty list counts as Cancel. Runs a
// nested main loop on the calling thread until the picker closes. The set is the caller's: its
// handles are never freed here.
HRESULT CustomCryptUIDlgSelectCertificate(const SelectCertificateRequest* pRequest,
                                          PCCERT_CONTEXT* ppSelectedCert, CertificateSet certificates);

// A way to end a picker from outside, as if the user pressed Cancel (the page that waits for it
// went away). While one lives, the picker that CustomCryptUIDlgSelectCertificate opens on this
// thread belongs to it, and so does a token's PIN dialog (TokenPinServices) opened meanwhile; when calls nest (page script run by an open picker's loop opens another),
// a picker belongs to the innermost one. Cancel() before the picker opens ends it as it opens.
class PickerCancellation {
public:
    PickerCancellation();
    ~PickerCancellation();
    PickerCancellation(const PickerCancellation&) = delete;
    PickerCancellation& operator=(const PickerCancellation&) = delete;

    void Cancel();

    // For the picker: the innermost cancellation of the thread, or null; Attach gives the
    // function that ends the open picker (called at once after an earlier Cancel), Detach takes it back.
    static PickerCancellation* Innermost();
    void Attach(std::function<void()> endPicker);
    void Detach() { m_endPicker = nullptr; }

private:
    PickerCancellation* m_pOuter;
    std::function<void()> m_endPicker;
    bool m_bCancelled = false;
};

// What a process that takes requests through a pipe does in its main loop. onInput(readable) is
// called when fd has input or has been closed (readable true: a read will not block) and when
// hasPending() says that requests already read wait to be served; it returns false once the input
// is over.
struct InputHandlers {
    std::function<bool(bool readable)> onInput;
    std::function<bool()> hasPending;
};

// Runs the calling thread's main loop, the loop an open picker's own loop nests in, and calls
// handlers.onInput as above, also from inside an open picker's loop (so a process whose requests
// come through a pipe keeps serving them while a picker waits). Returns once onInput has returned
// false and the calls around it have returned.
void RunInputLoop(int fd, const InputHandlers& handlers);

#ifndef _WIN32
#include "providers/provider_host.h"

// The PIN entry provider modules may ask of the process (AskPin, WithPinPadNotice): modal GTK
// windows over the window the person is using, run on the thread that calls them, which must be
// the one that runs the process's main loop. Static storage; a process that shows windows
// installs it with pal::SetProviderHost. The Windows build's providers ask the person themselves.
const NPQ_PROVIDER_HOST* TokenPinServices();
#endif
