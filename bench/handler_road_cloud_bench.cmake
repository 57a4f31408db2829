# Decisions through the cloud-query rule (a stored answer in the file result cache) against a rule
# that decides nothing, on one and on four threads.
add_executable(handler_road_cloud_bench ${CMAKE_CURRENT_LIST_DIR}/handler_road_cloud_bench.cpp)
target_link_libraries(handler_road_cloud_bench PRIVATE engine_core handlers cloud benchmark::benchmark)
