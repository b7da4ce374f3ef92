// The sanitizers' options, built into every sanitized test program, so that a
// test run by hand, by ctest or by the fuzzer is as strict as any other: every
// report, leaks included, aborts the program that caused it.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=1:strict_string_checks=1:"
           "detect_stack_use_after_return=1:check_initialization_order=1";
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
