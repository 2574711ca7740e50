/*
 * Issues HKEY values that pack a tag, a slot index and a generation, so a handle is checked by
 * comparing numbers instead of following a pointer. Insert takes a freed slot from free_ before
 * growing slots_. Remove clears the slot, bumps its generation and puts the index on free_. Lookup
 * hands out a shared reference to the object. Both Find overloads share the const body, and a
 * handle counts only while its slot holds an object with the same generation.
 */
#include "pal/hive_handles.h"

namespace pal::hive {
namespace {

// Handle layout: tag in bits 56-63, generation in bits 24-55, slot number + 1 in bits 0-23.
// Predefined roots (0x8000000n) and ordinary heap pointers never carry the tag.
constexpr std::uint64_t kTag = 0x4Bull << 56;
constexpr std::uint64_t kSlotBits = 24;
constexpr std::uint64_t kSlotMask = (1ull << kSlotBits) - 1;

HKEY Encode(std::uint32_t slot, std::uint32_t generation) {
    // Slot is stored plus one so the index field is never zero; slot 0 at generation 1 encodes as
    // kTag | (1 << 24) | 1.
    std::uint64_t bits = kTag | (static_cast<std::uint64_t>(generation) << kSlotBits) | (slot + 1ull);
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(bits));
}

}  // namespace

HKEY HandleTable::Insert(std::shared_ptr<KeyObject> object) {
    std::uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        // At most kSlotMask slots, so the largest slot + 1 still fits in the 24-bit field.
        if (slots_.size() >= kSlotMask) return nullptr;
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    slots_[slot].object = std::move(object);
    return Encode(slot, slots_[slot].generation);
}

const HandleTable::Slot* HandleTable::Find(HKEY handle) const {
    auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    // A value without the tag byte, such as a predefined root or a foreign pointer, is turned away
    // before any indexing.
    if ((bits & (0xFFull << 56)) != kTag) return nullptr;
    std::uint64_t index = bits & kSlotMask;
    if (index == 0 || index > slots_.size()) return nullptr;
    const Slot& slot = slots_[index - 1];
    // The shift drops the slot bits, and the 32-bit cast drops the tag, leaving only the
    // generation.
    auto generation = static_cast<std::uint32_t>(bits >> kSlotBits);
    if (!slot.object || slot.generation != generation) return nullptr;
    return &slot;
}

HandleTable::Slot* HandleTable::Find(HKEY handle) {
    return const_cast<Slot*>(static_cast<const HandleTable*>(this)->Find(handle));
}

std::shared_ptr<KeyObject> HandleTable::Lookup(HKEY handle) const {
    const Slot* slot = Find(handle);
    return slot ? slot->object : nullptr;
}

bool HandleTable::Remove(HKEY handle) {
    Slot* slot = Find(handle);
    if (!slot) return false;
    slot->object.reset();
    ++slot->generation;  // the closed handle's value never matches again (until 2^32 reuses)
    // The slot's index is recovered from its position in slots_ so it can be reused by a later
    // Insert.
    free_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));
    return true;
}

}  // namespace pal::hive
