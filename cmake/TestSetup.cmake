# What every test directory shares.
find_package(GTest REQUIRED)
include(GoogleTest)

# The sanitizers' options travel with each test (kelvara_sanitized_tests), so
# that ctest run by hand in a sanitized build is as strict as make sanitize.
set(KELVARA_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# Discovers a GoogleTest executable's tests, with the sanitizers' options when
# the build is sanitized. Further arguments go to gtest_discover_tests.
function(kelvara_gtest target)
  if(KELVARA_SANITIZE)
    gtest_discover_tests(${target} ${ARGN} PROPERTIES ENVIRONMENT "${KELVARA_SANITIZER_ENVIRONMENT}")
  else()
    gtest_discover_tests(${target} ${ARGN})
  endif()
endfunction()

# For tests registered with add_test.
function(kelvara_sanitizer_environment)
  if(KELVARA_SANITIZE)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${KELVARA_SANITIZER_ENVIRONMENT}")
  endif()
endfunction()
