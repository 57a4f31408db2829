# The cloud result caches on the decision road: file lookups per query type, URL hits, and URL
# misses that the cloud stand-in answers at once.
add_executable(cloud_cache_bench ${CMAKE_CURRENT_LIST_DIR}/cloud_cache_bench.cpp)
target_link_libraries(cloud_cache_bench PRIVATE scan cloud engine_core benchmark::benchmark)
