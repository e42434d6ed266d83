# suite_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [PROGRAMS prog ...])
#
# One GoogleTest executable, registered with CTest test by test. Every program
# named in PROGRAMS is built first, and its path reaches the test as the macro
# <PROG>_PATH (upper case, '-' as '_'), so end-to-end tests never look in PATH.
function(suite_test)
  if(NOT SUITE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;PROGRAMS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} testsupport GTest::gtest GTest::gtest_main)
  foreach(prog IN LISTS ARG_PROGRAMS)
    string(TOUPPER "${prog}" macro)
    string(REPLACE "-" "_" macro "${macro}")
    target_compile_definitions(${ARG_NAME} PRIVATE "${macro}_PATH=\"$<TARGET_FILE:${prog}>\"")
    add_dependencies(${ARG_NAME} ${prog})
  endforeach()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endfunction()
