// The module's embedded resources.
#pragma once
#include "pal/types.h"

// Registers this object's resource table with the platform layer and returns the module handle
// through which every resource is loaded. Safe to call more than once.
HMODULE AttachModuleResources();
