# Paths: ExtractExistingPath of a missing path with blanks, which tries every step.
add_executable(file_facts_paths_bench ${CMAKE_CURRENT_LIST_DIR}/file_facts_paths_bench.cpp)
target_link_libraries(file_facts_paths_bench PRIVATE foundation_sys benchmark::benchmark)
