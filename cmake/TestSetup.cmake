# What every test directory shares.
find_package(GTest REQUIRED)
include(GoogleTest)

# In a sanitized build, gives a test program the sanitizers' options (built in,
# so that it is as strict however it is run).
function(kelvara_sanitizer_options target)
  if(KELVARA_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  endif()
endfunction()

# Registers a GoogleTest program's tests.
function(kelvara_gtest target)
  kelvara_sanitizer_options(${target})
  # Tests are named by their parameters' names, without a dump of their bytes.
  gtest_discover_tests(${target} NO_PRETTY_VALUES ${ARGN})
endfunction()
