# The process-start rules over 200 rules that do not match, and the process tree walked by
# eight threads while one creates and ends processes.
add_executable(process_rules_bench ${CMAKE_CURRENT_LIST_DIR}/process_rules_bench.cpp)
target_link_libraries(process_rules_bench PRIVATE engine_core benchmark::benchmark Threads::Threads)
