// ThreadSanitizer sees GTK's helper threads (fontconfig's and pango's set-up,
// GLib's worker) meet through synchronisation it cannot see: those libraries
// are not built with it. Only their modules are named; a race in this
// system's code still stops the run.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n"
           "race:libcairo.so\n"
           "race:libX11.so\n";
}
#endif
