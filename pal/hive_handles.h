// The table behind HKEY values: typed slots with generation numbers, so that a closed, stale or
// foreign handle is recognised without touching freed memory.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "pal/hive_db.h"
#include "pal/registry.h"

namespace pal::hive {

// What an open key handle refers to: a key row of one hive, kept open by the handle.
struct KeyObject {
    std::shared_ptr<Hive> hive;
    KeyId id = 0;
    EnumCursor cursor;
};

// Not locked by itself: the registry holds its lock around every call.
class HandleTable {
public:
    // Returns the new handle, never 0 nor a predefined root; null when the table is full.
    HKEY Insert(std::shared_ptr<KeyObject> object);
    // Returns a new reference to the handle's object, or null for a handle that is not open.
    std::shared_ptr<KeyObject> Lookup(HKEY handle) const;
    // Returns false for a handle that is not open.
    bool Remove(HKEY handle);

private:
    struct Slot {
        std::uint32_t generation = 1;
        std::shared_ptr<KeyObject> object;
    };
    Slot* Find(HKEY handle);
    const Slot* Find(HKEY handle) const;

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

}  // namespace pal::hive
