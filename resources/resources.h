// The module's embedded resources.
#pragma once
#include "pal/types.h"

// Registers this module's resource table with the platform layer and returns the module handle
// (base address of the loaded object holding this code) through which every resource is loaded:
// string tables 1033 and 2052, version record, and whatever resources/CMakeLists.txt lists.
// Safe to call more than once and from any thread; null only if the object cannot be found.
HMODULE AttachModuleResources();
