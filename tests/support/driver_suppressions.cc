// Linked into the test programs that load the Vulkan driver, in addition to the project's
// suppression file. Those programs keep the sanitizer's fast unwinder (full_stacks.cc says why),
// which stops at the first frame of a library built without frame pointers; a block that
// fontconfig allocates for the process-lifetime caches Pango and our font set-up keep (see
// lsan.supp) is then known only by fontconfig's own frame, so only the library can be named.
// These programs draw text only through librsvg; none holds fontconfig objects of its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
