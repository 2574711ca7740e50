// The platform layer: the subset of the Win32 API that the system calls, under the same names.
#pragma once

#include "pal/etw.h"
#include "pal/format.h"
#include "pal/library.h"
#include "pal/message.h"
#include "pal/oleauto.h"
#include "pal/registry.h"
#include "pal/resources.h"
#include "pal/types.h"
#include "pal/unicode.h"
