# Decisions through a report rule (the event report handler, feeding the running report queue)
# against a rule of NoDecisionHandler, on one thread.
add_executable(handler_road_bench ${CMAKE_CURRENT_LIST_DIR}/handler_road_bench.cpp)
target_link_libraries(handler_road_bench PRIVATE engine_core handlers benchmark::benchmark)
