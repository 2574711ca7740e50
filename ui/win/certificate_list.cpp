// The picker's cards on GDI and GDI+: each row is composed off screen in a bitmap of its own size
// and copied in one transfer, so that repainting every visible row on each mouse move does not
// flicker.
#include "ui/win/certificate_list.h"

#include <commctrl.h>
#include <cryptuiapi.h>
#include <objidl.h>
#include <gdiplus.h>

#include <utility>

#include "trace/trace.h"
#include "ui/card_layout.h"
#include "ui/win/draw_text.h"
#include "ui/win/gdi_objects.h"

namespace gdip = Gdiplus::DllExports;

namespace {

// SetWindowSubclass and RemoveWindowSubclass must use the same id together with SubclassProc for
// the removal to match.
constexpr UINT_PTR kSubclassId = 1001;
// Size in UTF-16 units of the buffer that UpdateToolTip reads the current tip text into.
constexpr int kToolTextUnits = 256;

COLORREF ToColorRef(CardRgb c) { return RGB(c.r, c.g, c.b); }

// One vertex of a gradient: 8-bit colour in the high byte of each 16-bit channel.
TRIVERTEX Vertex(LONG x, LONG y, CardRgb c) {
    // COLOR16 channels are 16 bits wide, so the 8-bit value moves into the high byte; 255 becomes
    // 0xFF00. Alpha is 0.
    return TRIVERTEX{x, y, static_cast<COLOR16>(c.r << 8), static_cast<COLOR16>(c.g << 8),
                     static_cast<COLOR16>(c.b << 8), 0};
}

struct GraphicsDeleter {
    void operator()(Gdiplus::GpGraphics* g) const { gdip::GdipDeleteGraphics(g); }
};

// Scales the whole source image into the destination rectangle. A null graphics object or image
// draws nothing.
void DrawWholeImage(Gdiplus::GpGraphics* graphics, void* image, int x, int y, int width, int height) {
    if (!graphics || !image) return;
    auto* gpImage = static_cast<Gdiplus::GpImage*>(image);
    UINT imageWidth = 0, imageHeight = 0;
    gdip::GdipGetImageWidth(gpImage, &imageWidth);
    gdip::GdipGetImageHeight(gpImage, &imageHeight);
    gdip::GdipDrawImageRectRectI(graphics, gpImage, x, y, width, height, 0, 0, static_cast<INT>(imageWidth),
                                 static_cast<INT>(imageHeight), Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
}

// CryptUIDlgViewCertificateW of cryptui.dll, found at run time: the 32-bit toolchain has no import
// library for it. Null when the system has none.
using ViewCertificateFunction = BOOL(WINAPI*)(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW, BOOL*);
ViewCertificateFunction SystemCertificateViewer() {
    // The static initializer runs once, so cryptui.dll is looked up only on the first call. The
    // cast through void (*)() turns GetProcAddress's result into the viewer's signature.
    static const ViewCertificateFunction function = [] {
        HMODULE cryptui = SystemCryptUI();
        return cryptui ? reinterpret_cast<ViewCertificateFunction>(
                             reinterpret_cast<void (*)()>(GetProcAddress(cryptui, "CryptUIDlgViewCertificateW")))
                       : nullptr;
    }();
    return function;
}

}  // namespace

// LOAD_LIBRARY_SEARCH_SYSTEM32 limits the search to the system directory.
HMODULE SystemCryptUI() { return LoadLibraryExW(L"cryptui.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

CCertificateList::~CCertificateList() {
    // m_hWnd is cleared by WM_NCDESTROY when the window dies first, so the subclass is removed
    // only once.
    if (m_hWnd) RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
}

void CCertificateList::SubclassWindow(HWND hWnd) {
    m_hWnd = hWnd;
    // The object's address travels as the subclass reference data, and SubclassProc recovers the
    // object from it. The object must therefore outlive the subclass.
    SetWindowSubclass(hWnd, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

void CCertificateList::ReleaseImages() {
    m_pSystemCertImage.reset();
    m_pKeyCertImage.reset();
    m_pFrameImage.reset();
}

// Must follow SubclassWindow, since the tooltip and its tool use m_hWnd. Images are loaded in
// order, and the first failure returns its HRESULT before the items are taken or the tooltip
// exists.
HRESULT CCertificateList::Initialize(HMODULE hModule, BOOL bNewerSystem, DisplayItemList items) {
    TraceHelper trace("CCertificateList::Initialize");
    m_bTracking = 0;
    m_bNewerSystem = bNewerSystem;
    m_hModule = hModule;
    const struct {
        WORD id;
        ImagePtr* image;
        const WCHAR* step;
    } images[] = {
        {IDB_SYSTEM_CERTIFICATE, &m_pSystemCertImage, W("LoadImageFromResource (System certificate)")},
        {IDB_KEY_CERTIFICATE, &m_pKeyCertImage, W("LoadImageFromResource (Key certificate)")},
        {IDB_CERTIFICATE_FRAME, &m_pFrameImage, W("LoadImageFromResource (Certificate frame)")},
    };
    for (const auto& image : images) {
        const HRESULT hr = LoadImageFromResource(hModule, image.id, image.image);
        TRACE_STEP(hr, image.step, FAILED(hr) ? W("FAILED(hResult)") : nullptr);
        if (FAILED(hr)) return hr;
    }
    m_vecItems = std::move(items);

    // The tooltip is owned by the list window. With TTF_IDISHWND, uId is the list's HWND, so the
    // whole list is one tool. Its empty text is later replaced by UpdateToolTip.
    m_hToolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, m_hWnd, nullptr, hModule, nullptr);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = GetParent(m_hWnd);
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    tool.hinst = hModule;
    tool.lpszText = const_cast<LPWSTR>(L"");
    SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(m_hToolTip, TTM_ACTIVATE, TRUE, 0);
    return S_OK;
}

// Uses the cursor's current position rather than any message's coordinates. Rows are scanned in
// order, and the result is -1 when the cursor is over no row or a call fails.
int CCertificateList::HitTest() const {
    POINT cursor{};
    if (!GetCursorPos(&cursor) || !ScreenToClient(m_hWnd, &cursor)) return -1;
    const int count = static_cast<int>(SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT row{};
        if (SendMessageW(m_hWnd, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&row)) != LB_ERR &&
            PtInRect(&row, cursor))
            return i;
    }
    return -1;
}

LRESULT CALLBACK CCertificateList::SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                DWORD_PTR dwRefData) {
    auto* self = reinterpret_cast<CCertificateList*>(dwRefData);
    // Removing the subclass and clearing m_hWnd here keeps the destructor from touching a dead
    // window.
    if (uMsg == WM_NCDESTROY) {
        RemoveWindowSubclass(hWnd, SubclassProc, kSubclassId);
        self->m_hWnd = nullptr;
        return DefSubclassProc(hWnd, uMsg, wParam, lParam);
    }
    return self->OnMessage(uMsg, wParam, lParam);
}

LRESULT CCertificateList::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_MOUSEMOVE:
        OnMouseMove(uMsg, wParam, lParam);
        break;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        break;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk();
        break;
    // The parent reflects owner-draw messages back as OCM_REFLECT_BASE plus the message, and the
    // list handles them itself.
    case OCM_REFLECT_BASE + WM_DRAWITEM:
        DrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case OCM_REFLECT_BASE + WM_MEASUREITEM:
        // Every row gets the same height.
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = kRowHeight;
        return TRUE;
    default:
        // Other reflected messages go on with the base subtracted; for example, OCM_REFLECT_BASE +
        // WM_COMMAND is passed as WM_COMMAND.
        if (uMsg >= OCM_REFLECT_BASE && uMsg < OCM_REFLECT_BASE + WM_USER)
            return DefSubclassProc(m_hWnd, uMsg - OCM_REFLECT_BASE, wParam, lParam);
        break;
    }
    return DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
}

void CCertificateList::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Leave tracking is requested once per entry into the list. OnMouseLeave clears the flag, so
    // the next move requests it again.
    if (!m_bTracking) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = m_hWnd;
        track.dwHoverTime = 0;
        if (TrackMouseEvent(&track)) m_bTracking = 1;
    }
    MSG message{};
    message.hwnd = m_hWnd;
    message.message = uMsg;
    message.wParam = wParam;
    message.lParam = lParam;
    // Relaying the move lets the tooltip decide when to show or hide.
    if (m_hToolTip) SendMessageW(m_hToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&message));
    // Repaints the whole list without erasing, so the hover highlight follows the cursor; DrawItem
    // finds the hovered row through HitTest.
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CCertificateList::OnMouseLeave() {
    m_bTracking = 0;
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CCertificateList::OnLButtonDblClk() {
    TraceHelper trace("CCertificateList::OnLButtonDblClk");
    const int index = HitTest();
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateListCtrl, CertificateListCtrl_DoubleClickIndex, index);
    // A click that hits no row, or a row beyond the items, opens nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= m_vecItems.size()) return;
    CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
    view.dwSize = sizeof view;
    view.hwndParent = m_hWnd;
    view.pCertContext = m_vecItems[static_cast<std::size_t>(index)].pCertContext;
    BOOL propertiesChanged = FALSE;
    // The viewer is shown only when cryptui provides it, and whether the properties changed is
    // ignored.
    if (const auto viewCertificate = SystemCertificateViewer()) viewCertificate(&view, &propertiesChanged);
}

void CCertificateList::DrawItem(const DRAWITEMSTRUCT* pDraw) {
    // itemID is -1 when an empty list draws its focus; such rows and out-of-range rows are
    // skipped.
    if (!pDraw || pDraw->itemID == static_cast<UINT>(-1) || pDraw->itemID >= m_vecItems.size()) return;
    const CertificateDisplayItem& item = m_vecItems[pDraw->itemID];
    const RECT& bounds = pDraw->rcItem;
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;

    // The row is composed in a memory DC on a bitmap of the row's size. If either cannot be made,
    // nothing is drawn.
    ui_win::MemoryDC memory(pDraw->hDC);
    ui_win::GdiObject bitmap(CreateCompatibleBitmap(pDraw->hDC, width, height));
    if (!memory.Get() || !bitmap) return;
    {
        // The selections live in this inner block, so each is undone before the bitmap and memory
        // DC declared above are destroyed.
        ui_win::Selection bitmapSelected(memory.Get(), bitmap.Get());
        const HDC hdc = memory.Get();
        RECT whole{0, 0, width, height};
        ui_win::GdiObject white(CreateSolidBrush(RGB(255, 255, 255)));
        FillRect(hdc, &whole, static_cast<HBRUSH>(white.Get()));

        const bool hovered = HitTest() == static_cast<int>(pDraw->itemID);
        const bool selected = (pDraw->itemState & ODS_SELECTED) != 0;
        if (selected || hovered) {
            // A selected row uses the selected colours even while hovered.
            const CardHighlight& highlight = selected ? kSelectedCard : kHoverCard;
            // The vertical gradient is inset by one pixel. The hollow brush then lets RoundRect
            // draw only the border over it.
            TRIVERTEX vertices[2] = {Vertex(1, 1, highlight.top), Vertex(width - 1, height - 1, highlight.bottom)};
            GRADIENT_RECT rectangle{0, 1};
            GdiGradientFill(hdc, vertices, 2, &rectangle, 1, GRADIENT_FILL_RECT_V);
            ui_win::GdiObject pen(CreatePen(PS_SOLID, 1, ToColorRef(highlight.border)));
            ui_win::Selection penSelected(hdc, pen.Get());
            ui_win::Selection brushSelected(hdc, GetStockObject(HOLLOW_BRUSH));
            RoundRect(hdc, 0, 0, width, height, kBorderCorner, kBorderCorner);
        }

        Gdiplus::GpGraphics* rawGraphics = nullptr;
        gdip::GdipCreateFromHDC(hdc, &rawGraphics);
        std::unique_ptr<Gdiplus::GpGraphics, GraphicsDeleter> graphics(rawGraphics);
        // A key-in-hardware value of 1 picks the key image; every other value picks the system
        // image.
        DrawWholeImage(graphics.get(), item.dwKeyInHardware == 1 ? m_pKeyCertImage.get() : m_pSystemCertImage.get(),
                       kIconX, kIconY, kIconSize, kIconSize);
        if (m_pFrameImage) {
            UINT frameWidth = 0, frameHeight = 0;
            gdip::GdipGetImageWidth(static_cast<Gdiplus::GpImage*>(m_pFrameImage.get()), &frameWidth);
            gdip::GdipGetImageHeight(static_cast<Gdiplus::GpImage*>(m_pFrameImage.get()), &frameHeight);
            // Centres the frame in the row. For example, with a row height of 70 and a frame
            // height of 64, the offset is 3 on both axes.
            const unsigned offset = (static_cast<unsigned>(kRowHeight) - frameHeight) / 2;
            DrawWholeImage(graphics.get(), m_pFrameImage.get(), static_cast<int>(offset), static_cast<int>(offset),
                           static_cast<int>(frameWidth), static_cast<int>(frameHeight));
        }
        // Deleting the GDI+ graphics ends its use of hdc before the GDI text calls and the final
        // copy.
        graphics.reset();

        const CardFonts fonts = PickerFonts(m_bNewerSystem);
        const int limit = bounds.right - kRowTextRightMargin;
        constexpr CardRgb kBlack{0, 0, 0};
        DrawTextWithFont(fonts.face, hdc, item.strName.c_str(), kTextX, kNameY, limit, kNameCharWidth,
                         fonts.nameHeight, kBlack);
        DrawTextWithFont(fonts.face, hdc, item.strIssuer.c_str(), kTextX, kIssuerY, limit, kDetailCharWidth,
                         fonts.detailHeight, kBlack);
        DrawTextWithFont(fonts.face, hdc, item.strSerial.c_str(), kTextX, kSerialY, limit, kDetailCharWidth,
                         fonts.detailHeight, kBlack);
        DrawTextWithFont(fonts.face, hdc, item.strValidity.c_str(), kTextX, kValidityY, limit, kDetailCharWidth,
                         fonts.detailHeight, kBlack);
        // The finished row reaches the screen in one transfer.
        BitBlt(pDraw->hDC, bounds.left, bounds.top, width, height, hdc, 0, 0, SRCCOPY);
        // Only the hovered row's name is put into the tooltip.
        if (hovered) UpdateToolTip(static_cast<int>(pDraw->itemID));
    }
}

// Reads the current tip text and sends the new name only when it differs. Repaints on every mouse
// move therefore do not resend the same text.
void CCertificateList::UpdateToolTip(int index) {
    if (!m_hToolTip) return;
    WCHAR current[kToolTextUnits] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = GetParent(m_hWnd);
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    tool.lpszText = current;
    SendMessageW(m_hToolTip, TTM_GETTEXTW, kToolTextUnits, reinterpret_cast<LPARAM>(&tool));
    const pal::WString& name = m_vecItems[static_cast<std::size_t>(index)].strName;
    if (name == current) return;
    tool.hinst = m_hModule;
    tool.lpszText = const_cast<LPWSTR>(name.c_str());
    SendMessageW(m_hToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}
