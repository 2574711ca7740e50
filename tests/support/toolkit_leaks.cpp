// Leak-checker settings for test programs that start the toolkit (the picker's own tests, and the
// agent's, whose picker fails to start without a display). Linked as a source into each of them:
// the sanitizer runtime looks these functions up in the executable.
// GTK, GLib, Pango, fontconfig and Xlib keep type tables, font and theme caches and the display
// connection for the process's lifetime; the leak checker is told about those libraries only,
// nothing of the project's.
// Those libraries are built without frame pointers: only the slow unwinder finds them on the
// allocation's stack (the run's own ASAN_OPTIONS still apply on top of this).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
"leak:libgdk-3.so\n"
"leak:libglib-2.0.so\n"
"leak:libgobject-2.0.so\n"
"leak:libgio-2.0.so\n"
"leak:libpango-1.0.so\n"
"leak:libpangocairo-1.0.so\n"
"leak:libpangoft2-1.0.so\n"
"leak:libfontconfig.so\n"
"leak:libharfbuzz.so\n"
"leak:libcairo.so\n"
"leak:libatk-1.0.so\n"
"leak:libatk-bridge-2.0.so\n"
"leak:libgdk_pixbuf-2.0.so\n"
"leak:libgcr-ui-3.so\n"
"leak:libgcr-base-3.so\n"
"leak:libgck-1.so\n"
"leak:libp11-kit.so\n"
"leak:libX11.so\n";
}
