# WildcardMatch: the matcher of every rule condition, on typical rule patterns and paths.
add_executable(wildcard_bench ${CMAKE_CURRENT_LIST_DIR}/wildcard_bench.cpp)
target_link_libraries(wildcard_bench PRIVATE foundation_text benchmark::benchmark)
