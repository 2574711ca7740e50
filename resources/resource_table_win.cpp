// On Windows the resources live in the module's own resource section (module_resources.rc,
// written from the same sources), found through the module handle; the table stays empty.
#include "resources/resource_table.h"

namespace npq_resources {

const RESOURCE_ENTRY* ModuleResourceTable(std::size_t* count) {
    *count = 0;
    return nullptr;
}

}  // namespace npq_resources
