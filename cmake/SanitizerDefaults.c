/* The run-time settings of the sanitizer build (HLV_SANITIZE), linked into every
   executable. The sanitizer runtimes call these before reading ASAN_OPTIONS and
   UBSAN_OPTIONS, which can still add to them. No leak needs suppressing: the
   program and the tests exit with every block they allocated still reachable or
   freed, the framework's and the X and font libraries' included. */

#define HLV_SANITIZER_HOOK __attribute__ ((visibility ("default"), used))

/* Stop at the first report with SIGABRT, look for leaks at exit, and for the order
   of static initialisers and the use of stack memory after a function returned. */
HLV_SANITIZER_HOOK const char* __asan_default_options (void)
{
    return "halt_on_error=1:abort_on_error=1:detect_leaks=1"
           ":check_initialization_order=1:strict_init_order=1"
           ":detect_stack_use_after_return=1:print_summary=1";
}

HLV_SANITIZER_HOOK const char* __ubsan_default_options (void)
{
    return "halt_on_error=1:abort_on_error=1:print_stacktrace=1:print_summary=1";
}
