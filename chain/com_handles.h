// Owners of the COM interfaces and strings the chain import obtains. Internal to chain/.
#pragma once

#include <memory>
#include <utility>

#include "pal/oleauto.h"
#include "pal/registry.h"

namespace chain {

// Holds one reference to an interface and releases it.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    Interface* get() const { return m_p; }
    Interface* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    Interface** put() {
        reset();
        return &m_p;
    }
    Interface* detach() { return std::exchange(m_p, nullptr); }
    void reset() {
        if (m_p) std::exchange(m_p, nullptr)->Release();
    }

private:
    Interface* m_p = nullptr;
};

struct BstrDeleter {
    void operator()(WCHAR* s) const { SysFreeString(s); }
};
using BstrPtr = std::unique_ptr<WCHAR, BstrDeleter>;

class RegKey {
public:
    RegKey() = default;
    ~RegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY get() const { return m_key; }
    HKEY* put() { return &m_key; }

private:
    HKEY m_key = nullptr;
};

// Array buffers handed out by the certificate services and the functions of chain/.
template <typename T>
using ArrayPtr = std::unique_ptr<T[]>;

}  // namespace chain
