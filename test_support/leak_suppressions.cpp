// Fontconfig keeps its caches until the process ends and never frees them,
// and libdbus keeps the shared session-bus connection that Qt's
// accessibility and D-Bus layers open; the leak checker of the sanitizer
// build is told to ignore those libraries only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
