// Event tracing: provider registration, the enable callback, trace messages and the boot-time
// logger query. Records travel to the logger session that npq-trace runs.
#pragma once
#include "pal/types.h"
