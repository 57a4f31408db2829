# The engine's decision called directly on a stand-in machine that does no file I/O: an event that
# matches no engine rule, and one that runs five bound rules, on one and on eight threads.
add_executable(decision_bench ${CMAKE_CURRENT_LIST_DIR}/decision_bench.cpp)
target_link_libraries(decision_bench PRIVATE engine_core benchmark::benchmark)
