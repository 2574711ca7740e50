#include "pal/resources.h"

namespace pal {

// The module's resources come from its .rc through the system's loader; the table is not needed.
HMODULE RegisterModuleResources(const void* anchor, const RESOURCE_ENTRY*, std::size_t) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(anchor), &module))
        return nullptr;
    return module;
}

}  // namespace pal
