# bulwark_fuzz_target(name SOURCES a_fuzz.cpp ... LIBS lib ...)
# One fuzz target per outside input: a source that defines LLVMFuzzerTestOneInput. With
# BULWARK_FUZZ (clang) it links libFuzzer; in every other build it links the small replay main of
# tests/fuzz instead. Either way ctest replays the target's seed corpus, fuzz-seeds/<name>/ in the
# build folder, which the fuzz_seeds test writes first (tests/fuzz/README.md).
set(BULWARK_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/fuzz-seeds)
if(NOT TARGET fuzz_targets)
  add_custom_target(fuzz_targets)
endif()

function(bulwark_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(BULWARK_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # -runs=0 runs each seed once and stops.
    set(replay ${name} -runs=0 ${BULWARK_FUZZ_SEEDS}/${name})
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    set(replay ${name} ${BULWARK_FUZZ_SEEDS}/${name})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  add_dependencies(fuzz_targets ${name})
  add_test(NAME ${name}_replay COMMAND ${replay})
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED fuzz_seeds)
endfunction()
