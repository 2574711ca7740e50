// A screenshot of the fixture written as a PNG file, for the README's pictures.
#pragma once

#include "tests/ui/picker_fixture.h"

namespace uitest {
// True when the file was written.
bool WriteShotPng(const Shot& shot, const char* path);
}  // namespace uitest
