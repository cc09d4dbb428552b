# A short run of the processCommand fuzzer as a test, when a clang TREVLIN_FUZZ build made one
# (scripts/test.sh does). New inputs it finds go to the build tree, never to the seeds.
set(TREVLIN_FUZZER "" CACHE FILEPATH "process_command_fuzzer from a TREVLIN_FUZZ build, run briefly as a test")
if(TREVLIN_FUZZER)
  set(fuzz_out ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${fuzz_out}/corpus)
  add_test(NAME ProcessCommandFuzz
           COMMAND ${TREVLIN_FUZZER} -max_total_time=15 -timeout=10 -print_final_stats=1
                   -dict=${CMAKE_CURRENT_LIST_DIR}/process_command.dict -artifact_prefix=${fuzz_out}/
                   ${fuzz_out}/corpus ${CMAKE_CURRENT_LIST_DIR}/corpus)
  set_tests_properties(ProcessCommandFuzz PROPERTIES TIMEOUT 60)
endif()
