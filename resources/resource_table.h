// Internal: the table of embedded resources, generated at build time (module_resources_table.cpp).
#pragma once
#include <cstddef>
#include "pal/resources.h"

namespace npq_resources {
// Returns the table (static lifetime) and its length; null with 0 when there is none.
const RESOURCE_ENTRY* ModuleResourceTable(std::size_t* count);
}  // namespace npq_resources
