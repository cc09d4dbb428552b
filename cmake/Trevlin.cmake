# One library target per area: every .cpp below DIR (recursively) belongs to it, except
# those below the folders named after EXCLUDE (which have targets of their own).
# Headers are included by their path from the project root ("platform/dispatch/RunLoop.h").
function(trevlin_add_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(sub IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${dir}/${sub}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# One GoogleTest executable per folder of tests/; each TEST becomes a ctest case. Suites named
# *ChildProcess hold the bodies that a test runs in a child process of its own: not cases.
# The arguments after DIR are the libraries to link; EXCLUDE names sub-folders with suites of
# their own. The shipped programs are optimized across files; the test programs link the same
# optimized objects without that pass (the apps' tests and the demonstration run the shipped ones).
# The cases matching the gtest filter LOCKED_TESTS hold RESOURCE_LOCK while they run: no other
# case holding it, in any suite, runs beside them. A parameterized case is named by its suffix
# alone: a parameter printed as its bytes would put addresses in the name. ctest starts the
# cases of higher COST first, so that a suite of long cases does not end a run alone.
function(trevlin_add_test_suite name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "RESOURCE_LOCK;LOCKED_TESTS;COST" "EXCLUDE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(sub IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${dir}/${sub}/")
  endforeach()
  add_executable(${name} ${sources})
  # The sanitizers and the optimizer are checked on the libraries, built as shipped; the test
  # bodies around them compile unoptimized (at -O3 they took 14% longer to build) and ran no
  # slower for it.
  target_compile_options(${name} PRIVATE -O0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_target_properties(${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION_RELEASE OFF)
    target_link_options(${name} PRIVATE $<$<CONFIG:Release>:-fno-lto>)
  endif()
  target_link_libraries(${name} PRIVATE test_support ${arg_UNPARSED_ARGUMENTS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT arg_COST)
    set(arg_COST 0)
  endif()
  set(unlocked "-*ChildProcess.*")
  if(arg_LOCKED_TESTS)
    gtest_discover_tests(${name} TEST_FILTER "${arg_LOCKED_TESTS}" DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120 COST ${arg_COST} RESOURCE_LOCK ${arg_RESOURCE_LOCK})
    string(APPEND unlocked ":${arg_LOCKED_TESTS}")
  endif()
  gtest_discover_tests(${name} TEST_FILTER "${unlocked}" DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 120 COST ${arg_COST})
endfunction()

# The name a shared library is opened by at run time (its SONAME), for libraries the
# program opens at their first use instead of linking.
function(trevlin_soname var library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dump MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "${library} names no SONAME")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
