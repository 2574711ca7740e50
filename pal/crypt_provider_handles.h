// The objects behind HCRYPTPROV, HCRYPTKEY and HCRYPTHASH, and the table that issues their
// handles: typed slots with generation numbers, so a stale, foreign or wrong-kind handle is
// recognised without touching freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/wincrypt_base.h"
#include "providers/provider_interface.h"

namespace pal::csp {

// A loaded provider module; never unloaded.
struct ProviderModule {
    std::string path;
    const NPQ_PROVIDER_FUNCTIONS* functions = nullptr;
};

// One module context. The mutex serialises every call into the module for this context and for
// the keys and hashes made from it. The module's context is released with the last reference.
struct ContextObject {
    const ProviderModule* module = nullptr;
    NPQ_PROV_CTX ctx = nullptr;
    std::mutex mutex;
    ~ContextObject();
};

struct KeyObject {
    std::shared_ptr<ContextObject> context;
    NPQ_PROV_KEY key = nullptr;
    ~KeyObject();
};

struct HashObject {
    std::shared_ptr<ContextObject> context;
    NPQ_PROV_HASH hash = nullptr;
    ~HashObject();
};

enum class HandleKind : std::uint8_t { Context = 0xC1, Key = 0xC2, Hash = 0xC3 };

// Process-wide and locked inside. Handle values are never 0.
class CryptHandleTable {
public:
    static CryptHandleTable& Instance();

    // Returns the new handle, or 0 when the table is full.
    ULONG_PTR Insert(HandleKind kind, std::shared_ptr<void> object);
    // Returns a new reference to the object, or null for a handle that is not open as that kind.
    std::shared_ptr<void> Lookup(HandleKind kind, ULONG_PTR handle) const;
    // Takes the handle out of the table and returns its object (null when not open as that kind);
    // the object lives on while other references hold it.
    std::shared_ptr<void> Remove(HandleKind kind, ULONG_PTR handle);

    std::shared_ptr<ContextObject> LookupContext(ULONG_PTR h) const {
        return std::static_pointer_cast<ContextObject>(Lookup(HandleKind::Context, h));
    }
    std::shared_ptr<KeyObject> LookupKey(ULONG_PTR h) const {
        return std::static_pointer_cast<KeyObject>(Lookup(HandleKind::Key, h));
    }
    std::shared_ptr<HashObject> LookupHash(ULONG_PTR h) const {
        return std::static_pointer_cast<HashObject>(Lookup(HandleKind::Hash, h));
    }

private:
    struct Slot {
        std::uint32_t generation = 1;
        HandleKind kind = HandleKind::Context;
        std::shared_ptr<void> object;
    };
    const Slot* Find(HandleKind kind, ULONG_PTR handle) const;

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

}  // namespace pal::csp
