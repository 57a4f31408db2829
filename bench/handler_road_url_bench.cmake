# Network reports decided by the URL rule (cached URL) against a rule that decides nothing.
add_executable(handler_road_url_bench ${CMAKE_CURRENT_LIST_DIR}/handler_road_url_bench.cpp)
target_link_libraries(handler_road_url_bench PRIVATE engine_core policy com_server benchmark::benchmark)
