// Identifiers of the provider and of each unit's message set.
#include "trace/trace.h"

// Fixed: boot-time settings in the registry and the trace tool name the provider by it.
const GUID kTraceControlGuid{0x3b8d5e71, 0x0c2a, 0x4f6e, {0x8d, 0x47, 0x91, 0xa2, 0xc5, 0xf0, 0xe6, 0xb3}};

namespace {
const GUID kUnitGuids[] = {
#define TRACE_UNIT(name, guid) guid,
#include "trace/units.def"
#undef TRACE_UNIT
};
static_assert(std::size(kUnitGuids) == static_cast<std::size_t>(TraceUnit::Count));
}  // namespace

const GUID& TraceUnitGuid(TraceUnit unit) {
    const auto index = static_cast<std::size_t>(unit);
    return index < std::size(kUnitGuids) ? kUnitGuids[index] : kUnitGuids[0];
}
