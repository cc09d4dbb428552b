# A short run of every fuzzer as a test, when a clang TREVLIN_FUZZ build made them
# (scripts/test.sh does): ctest runs them side by side, each for kFuzzSeconds. New inputs they
# find go to the build tree, never to the seeds.
set(TREVLIN_FUZZ_DIR "" CACHE PATH "tests/fuzz of a TREVLIN_FUZZ build, whose fuzzers run briefly as tests")
if(TREVLIN_FUZZ AND NOT TREVLIN_FUZZ_DIR)
  set(TREVLIN_FUZZ_DIR ${CMAKE_BINARY_DIR}/tests/fuzz)
endif()
if(TREVLIN_FUZZ_DIR)
  include(${CMAKE_CURRENT_LIST_DIR}/Fuzzers.cmake)
  set(fuzz_seconds 12)
  foreach(name IN LISTS TREVLIN_FUZZERS)
    set(fuzz_out ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
    file(MAKE_DIRECTORY ${fuzz_out}/corpus)
    set(dict)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${name}.dict)
      set(dict -dict=${CMAKE_CURRENT_LIST_DIR}/${name}.dict)
    endif()
    # ProcessCommandFuzz, RecordReaderFuzz, ...
    string(REPLACE "_" ";" words ${name})
    set(test_name "")
    foreach(word IN LISTS words)
      string(SUBSTRING ${word} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${word} 1 -1 rest)
      string(APPEND test_name ${first}${rest})
    endforeach()
    add_test(NAME ${test_name}Fuzz
             COMMAND ${TREVLIN_FUZZ_DIR}/${name}_fuzzer -max_total_time=${fuzz_seconds} -timeout=10
                     -print_final_stats=1 ${dict} -artifact_prefix=${fuzz_out}/
                     ${fuzz_out}/corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
    set_tests_properties(${test_name}Fuzz PROPERTIES TIMEOUT 60 COST 20)
  endforeach()
endif()
