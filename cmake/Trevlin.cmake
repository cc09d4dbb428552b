# Precompiled standard headers (TREVLIN_PCH): they are most of what each file's compile
# parses. A target takes the header of a host made once per kind of flags (the libraries' and
# programs', the test programs' at -O0), as the compiler accepts only a header built with the
# same flags; a user may add definitions of its own, which no standard header reads.
# <iostream> stays out: each file including it gets a static initializer. So does <filesystem>:
# it brings std::quoted, which a call by argument-dependent lookup took over a file's own quoted().
set(TREVLIN_PCH_HEADERS <algorithm> <array> <atomic> <cerrno> <chrono> <cmath> <condition_variable>
    <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <fstream> <functional>
    <future> <limits> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept>
    <string> <string_view> <thread> <utility> <vector>)

# The test programs' compile flags, shared with their header's host.
function(trevlin_test_compile_flags target)
  # The sanitizers and the optimizer are checked on the libraries, built as shipped; the test
  # bodies around them compile unoptimized (at -O3 they took 14% longer to build) and ran no
  # slower for it.
  target_compile_options(${target} PRIVATE -O0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION_RELEASE OFF)
  endif()
endfunction()

# KIND is LIBRARY (the libraries' and programs' flags), TEST (trevlin_add_test_suite's) or
# OWN (a target whose flags no host shares builds a header of its own).
function(trevlin_use_pch target kind)
  if(NOT TREVLIN_PCH)
    return()
  endif()
  if(kind STREQUAL "OWN")
    target_precompile_headers(${target} PRIVATE ${TREVLIN_PCH_HEADERS})
    return()
  endif()
  set(host trevlin_pch_${kind})
  string(TOLOWER ${host} host)
  if(NOT TARGET ${host})
    set(source ${PROJECT_BINARY_DIR}/pch/${host}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "")
    endif()
    add_library(${host} OBJECT ${source})
    # Every user links platform and so compiles with its options.
    target_compile_options(${host} PRIVATE $<TARGET_PROPERTY:platform,INTERFACE_COMPILE_OPTIONS>)
    if(kind STREQUAL "TEST")
      trevlin_test_compile_flags(${host})
      target_link_libraries(${host} PRIVATE GTest::gtest)
      target_precompile_headers(${host} PRIVATE ${TREVLIN_PCH_HEADERS} <gtest/gtest.h>)
    else()
      target_precompile_headers(${host} PRIVATE ${TREVLIN_PCH_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  # C files take none; generated ones join their targets later in the directory.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL trevlin_pch_skip_c ${target})")
endfunction()

function(trevlin_pch_skip_c target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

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
  trevlin_use_pch(${name} LIBRARY)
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
  trevlin_test_compile_flags(${name})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE $<$<CONFIG:Release>:-fno-lto>)
  endif()
  target_link_libraries(${name} PRIVATE test_support ${arg_UNPARSED_ARGUMENTS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  trevlin_use_pch(${name} TEST)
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
