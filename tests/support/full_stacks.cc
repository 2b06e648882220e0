// Linked into the test programs that never load the Vulkan driver: their allocation stacks are
// unwound fully, through the C libraries that have no frame pointers, so that the leak checker's
// suppressions can name the function that made a block (tests/support/lsan.supp). Programs that
// load the driver keep the fast unwinder: the driver's JIT registers its frames with libgcc,
// whose unwinder then allocates under its own lock, and a full unwind from inside that
// allocation would wait for that lock forever. ASAN_OPTIONS from the environment still win.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
