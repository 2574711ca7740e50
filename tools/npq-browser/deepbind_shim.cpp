// Built into npq-browser only for sanitizer builds. QtWebKit loads plug-ins with RTLD_DEEPBIND,
// which the AddressSanitizer runtime refuses; this dlopen, found before the runtime's, drops that
// flag and passes the call on. The module is built with hidden visibility, so binding its own
// symbols without DEEPBIND changes nothing for it.

#include <dlfcn.h>

namespace {

using DlopenFunction = void* (*)(const char*, int);

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode)
{
    static const auto next = reinterpret_cast<DlopenFunction>(dlsym(RTLD_NEXT, "dlopen"));
    return next(file, mode & ~RTLD_DEEPBIND);
}
