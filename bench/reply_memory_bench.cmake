# The reply memory: Lookup over a process's list, and decisions it answers against decisions an
# action-0 rule answers, on one and on eight threads.
add_executable(reply_memory_bench ${CMAKE_CURRENT_LIST_DIR}/reply_memory_bench.cpp)
target_link_libraries(reply_memory_bench PRIVATE engine_core handlers benchmark::benchmark)
