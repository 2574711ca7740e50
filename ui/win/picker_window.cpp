// Running the Windows picker: COM for the thread, the module's manifest activated so that the
// dialog and its controls (the tool tip too) are the common controls 6, and the caller's
// PickerCancellation linked to the dialog.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "ui/certificate_dialogs.h"
#include "ui/picker_cancellation_link.h"
#include "ui/win/select_certificate_dlg.h"

namespace {

// The manifest resource (type 24, id 2) of module, active for as long as the holder lives.
class ActivatedManifest {
public:
    explicit ActivatedManifest(HMODULE module) {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(module, path, MAX_PATH);
        ACTCTXW context{};
        context.cbSize = sizeof context;
        context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.lpSource = path;
        context.hModule = module;
        context.lpResourceName = MAKEINTRESOURCEW(2);
        m_hContext = CreateActCtxW(&context);
        if (m_hContext != INVALID_HANDLE_VALUE && !ActivateActCtx(m_hContext, &m_cookie)) m_cookie = 0;
    }
    ~ActivatedManifest() {
        if (m_cookie) DeactivateActCtx(0, m_cookie);
        if (m_hContext != INVALID_HANDLE_VALUE) ReleaseActCtx(m_hContext);
    }
    ActivatedManifest(const ActivatedManifest&) = delete;
    ActivatedManifest& operator=(const ActivatedManifest&) = delete;

private:
    HANDLE m_hContext = INVALID_HANDLE_VALUE;
    ULONG_PTR m_cookie = 0;
};

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

int RunPickerWindow(const SelectDialogParameters* pParameters, PCCERT_CONTEXT* ppCertificate, HRESULT* phrErrorCode) {
    *ppCertificate = nullptr;
    *phrErrorCode = S_OK;
    const HRESULT hrCom = CoInitialize(nullptr);
    HMODULE module = pParameters && pParameters->hResourceModule ? pParameters->hResourceModule : ThisModule();
    INT_PTR result = SELECT_DIALOG_NOT_CREATED;
    {
        ActivatedManifest manifest(module);
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        CSelectCertificateDlg dialog;
        PickerCancellationLink cancellation([&dialog] { dialog.Cancel(); });
        result = dialog.DoModal(module, pParameters ? pParameters->hOwnerWindow : nullptr, pParameters);
        *ppCertificate = dialog.GetSelectedCertificate();
        *phrErrorCode = dialog.GetErrorCode();
    }
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return static_cast<int>(result);
}
