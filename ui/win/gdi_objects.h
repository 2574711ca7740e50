// Small owners of GDI objects and of a device context's selections, so that every path out of a
// drawing routine selects out and deletes what it made. Internal to ui/win/.
#pragma once

#include <windows.h>

namespace ui_win {

// A GDI object this code created; deleted when the holder goes.
class GdiObject {
public:
    explicit GdiObject(HGDIOBJ object = nullptr) : m_hObject(object) {}
    ~GdiObject() {
        if (m_hObject) DeleteObject(m_hObject);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    HGDIOBJ Get() const { return m_hObject; }
    explicit operator bool() const { return m_hObject != nullptr; }

private:
    HGDIOBJ m_hObject;
};

// An object selected into a device context; the previous one is selected back when the holder goes.
class Selection {
public:
    Selection(HDC hdc, HGDIOBJ object) : m_hdc(hdc), m_hPrevious(object ? SelectObject(hdc, object) : nullptr) {}
    ~Selection() {
        if (m_hPrevious) SelectObject(m_hdc, m_hPrevious);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC m_hdc;
    HGDIOBJ m_hPrevious;
};

// A memory device context this code created.
class MemoryDC {
public:
    explicit MemoryDC(HDC compatible) : m_hdc(CreateCompatibleDC(compatible)) {}
    ~MemoryDC() {
        if (m_hdc) DeleteDC(m_hdc);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    HDC Get() const { return m_hdc; }

private:
    HDC m_hdc;
};

}  // namespace ui_win
