# The whole filter road through the simulated system-monitor driver and the filter library's
# message threads, beside the kernel-protect road in the same run.
add_executable(filter_road_bench ${CMAKE_CURRENT_LIST_DIR}/filter_road_bench.cpp)
target_link_libraries(filter_road_bench PRIVATE engine_core drivers orvfileflt simkernel win benchmark::benchmark Threads::Threads)
