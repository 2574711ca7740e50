#pragma once
// The smoke test's one string, present in English (1033) and Chinese (2052).
#define IDS_SMOKE_GREETING 101
