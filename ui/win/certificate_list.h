// The picker's list on Windows: the dialog's owner-drawn list box (item 1001) taken over by
// subclassing. It measures and draws its own cards from the reflected WM_MEASUREITEM and
// WM_DRAWITEM, follows the mouse for the hover highlight and the tool tip, and opens the system's
// certificate viewer on a double-click. Internal to ui/win/.
#pragma once

#include <windows.h>

#include "ui/display_item.h"
#include "ui/win/foundation_library.h"

// The reflection offset: the dialog hands a control's owner-draw and notification messages back
// to the control as message + 0x2000.
constexpr UINT OCM_REFLECT_BASE = WM_USER + 0x1c00;

// The system's cryptui.dll, from the system folder alone: a plain load searches the browser's own
// folder first, where a DLL of that name could stand. Null when the system has none.
HMODULE SystemCryptUI();

class CCertificateList {
public:
    CCertificateList() = default;
    ~CCertificateList();
    CCertificateList(const CCertificateList&) = delete;
    CCertificateList& operator=(const CCertificateList&) = delete;

    // Takes over the list box window.
    void SubclassWindow(HWND hWnd);
    bool IsAttached() const { return m_hWnd != nullptr; }
    HWND Window() const { return m_hWnd; }

    // Decodes the three images, takes the items and sets up the tool tip (made inside the caller's
    // activation context); the first image that cannot be loaded ends it with its status.
    HRESULT Initialize(HMODULE hModule, BOOL bNewerSystem, DisplayItemList items);
    // Releases the images; the dialog does so before it shuts GDI+ down.
    void ReleaseImages();

    // The row under the mouse cursor (read from the cursor, not from a message), or -1.
    int HitTest() const;

private:
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR uIdSubclass,
                                         DWORD_PTR dwRefData);
    LRESULT OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void OnMouseLeave();
    void OnLButtonDblClk();
    void DrawItem(const DRAWITEMSTRUCT* pDraw);
    void UpdateToolTip(int index);

    HWND m_hWnd = nullptr;
    HMODULE m_hModule = nullptr;
    BOOL m_bTracking = 0;
    BOOL m_bNewerSystem = 0;
    ImagePtr m_pSystemCertImage;
    ImagePtr m_pKeyCertImage;
    ImagePtr m_pFrameImage;
    DisplayItemList m_vecItems;
    HWND m_hToolTip = nullptr;
};
