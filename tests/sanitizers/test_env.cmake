# Read by ctest before it runs the tests of a sanitizer build: every test and every process it
# starts runs with these options. Options already in the environment come last and win.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
set(_asan "detect_leaks=1:abort_on_error=0")
set(_lsan "suppressions=${_dir}/lsan.supp:print_suppressions=0")
set(_ubsan "print_stacktrace=1:halt_on_error=1")
foreach(_v ASAN LSAN UBSAN)
  string(TOLOWER ${_v} _lower)
  if(DEFINED ENV{${_v}_OPTIONS} AND NOT "$ENV{${_v}_OPTIONS}" STREQUAL "")
    set(ENV{${_v}_OPTIONS} "${_${_lower}}:$ENV{${_v}_OPTIONS}")
  else()
    set(ENV{${_v}_OPTIONS} "${_${_lower}}")
  endif()
endforeach()
# Limits of tests that run the machine or the executable stretch by this factor (the tests'
# KESTROVAN_TEST_TIME_SCALE): the whole demo script runs about 20 times slower under ASan on a
# loaded machine than in a plain build.
if(NOT DEFINED ENV{KESTROVAN_TEST_TIME_SCALE} OR "$ENV{KESTROVAN_TEST_TIME_SCALE}" STREQUAL "")
  set(ENV{KESTROVAN_TEST_TIME_SCALE} 8)
endif()
