// Leak reports that LeakSanitizer must not give for the dialog tests, in addition to the
// project's suppression file. They come from third-party caches that live as long as the process.

extern "C" const char* __lsan_default_suppressions() {
  return
      // fontconfig's configuration, parsed once for the process.
      "leak:FcInitLoadConfigAndFonts\n"
      // Pango's cairo font map keeps a fontset, with the fontconfig pattern that cairo
      // substitutes for it, for every font description a layout has used; GTK measures the text
      // of every label, entry and button through layouts. Its functions are not exported, so
      // only the library can be named; these binaries hold no Pango or cairo objects of their own.
      "leak:libpangocairo-1.0.so\n";
}
