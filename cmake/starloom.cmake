# starloom_library(NAME SOURCES... [DEPS ...]) - one static library per subsystem or stand-in.
function(starloom_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# Under the thread sanitizer the first race ends the test program (and a starloom-cli it runs, which
# inherits the setting) with a failing status; the report names both threads' stacks and where the
# memory and each thread came from.
set(STARLOOM_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
if(STARLOOM_TSAN)
  list(APPEND STARLOOM_TEST_ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4")
endif()

# starloom_test(NAME SOURCES... [DEPS ...]) - a GoogleTest program; each case is a CTest test.
function(starloom_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${STARLOOM_TEST_ENVIRONMENT};STARLOOM_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
