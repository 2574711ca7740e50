/*
 * Issues and resolves integer handles for provider contexts, keys and hashes, each packing an
 * object kind, its slot's generation and the slot index. Insert fills a freed slot or appends one,
 * Lookup returns a shared reference only when kind, slot and generation all match, and Remove
 * empties the slot and bumps its generation so old copies of the handle fail. Keys and hashes hold
 * their context, so the module context is released only after them.
 */
#include "pal/crypt_provider_handles.h"

namespace pal::csp {
namespace {

// Handle layout: kind in the top byte, a 32-bit generation, the slot number plus one below.
constexpr unsigned kSlotBits = 24;
constexpr std::uint64_t kSlotMask = (1ull << kSlotBits) - 1;
constexpr std::uint64_t kGenerationMask = 0xFFFFFFFFull;
constexpr std::size_t kMaxSlots = kSlotMask - 1;

// Example: kind Key (0xC2), generation 1 and slot 0 give 0xC200000001000001; the plus one makes a
// zero low field mean no slot, which Find rejects.
ULONG_PTR MakeHandle(HandleKind kind, std::uint32_t generation, std::size_t slot) {
    std::uint64_t bits = (static_cast<std::uint64_t>(kind) << 56) |
                         (static_cast<std::uint64_t>(generation) << kSlotBits) | (slot + 1);
    return static_cast<ULONG_PTR>(bits);
}

}  // namespace

ContextObject::~ContextObject() {
    if (module && ctx) module->functions->ReleaseContext(ctx, 0);
}

// Locks the owning context's mutex because other keys or hashes of the same context may be calling
// into the module at the same time.
KeyObject::~KeyObject() {
    if (context && key) {
        std::lock_guard lock(context->mutex);
        context->module->functions->DestroyKey(context->ctx, key);
    }
}

HashObject::~HashObject() {
    if (context && hash) {
        std::lock_guard lock(context->mutex);
        context->module->functions->DestroyHash(context->ctx, hash);
    }
}

CryptHandleTable& CryptHandleTable::Instance() {
    // Never destroyed: handles may be released from other static destructors.
    static auto* table = new CryptHandleTable;
    return *table;
}

ULONG_PTR CryptHandleTable::Insert(HandleKind kind, std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    std::size_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        // Slot numbers plus one must fit the 24-bit field; past that, 0 signals a full table.
        if (slots_.size() >= kMaxSlots) return 0;
        slot = slots_.size();
        slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    s.kind = kind;
    s.object = std::move(object);
    return MakeHandle(kind, s.generation, slot);
}

const CryptHandleTable::Slot* CryptHandleTable::Find(HandleKind kind, ULONG_PTR handle) const {
    auto bits = static_cast<std::uint64_t>(handle);
    if ((bits >> 56) != static_cast<std::uint64_t>(kind)) return nullptr;
    std::uint64_t slotPlusOne = bits & kSlotMask;
    if (slotPlusOne == 0 || slotPlusOne > slots_.size()) return nullptr;
    const Slot& s = slots_[slotPlusOne - 1];
    auto generation = static_cast<std::uint32_t>((bits >> kSlotBits) & kGenerationMask);
    if (!s.object || s.kind != kind || s.generation != generation) return nullptr;
    return &s;
}

std::shared_ptr<void> CryptHandleTable::Lookup(HandleKind kind, ULONG_PTR handle) const {
    std::lock_guard lock(mutex_);
    const Slot* s = Find(kind, handle);
    return s ? s->object : nullptr;
}

std::shared_ptr<void> CryptHandleTable::Remove(HandleKind kind, ULONG_PTR handle) {
    std::shared_ptr<void> object;
    {
        std::lock_guard lock(mutex_);
        const Slot* found = Find(kind, handle);
        if (!found) return nullptr;
        Slot& s = slots_[static_cast<std::size_t>(found - slots_.data())];
        // The object is moved out and returned so that its destructor, which may call into the
        // module, runs after the table lock is released.
        object = std::move(s.object);
        s.object.reset();
        // Generation 0 is skipped on wrap-around so that no handle value repeats soon.
        if (++s.generation == 0) s.generation = 1;
        free_.push_back(static_cast<std::uint32_t>(found - slots_.data()));
    }
    return object;
}

}  // namespace pal::csp
