#include "resources/resources.h"

#include "pal/resources.h"
#include "resources/resource_table.h"

namespace {
// Any address inside this object names the object; this one exists even with an empty table.
const char kAnchor = 0;
}  // namespace

HMODULE AttachModuleResources() {
    std::size_t count = 0;
    const RESOURCE_ENTRY* table = npq_resources::ModuleResourceTable(&count);
    return pal::RegisterModuleResources(&kAnchor, table, count);
}
