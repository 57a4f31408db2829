# The whole kernel-protect road through the simulated device: the driver submits a request, the
# event thread reads it, the pool decides it through a trivial sink (or the engine with a trivial
# policy) and the reply comes back.
add_executable(kernel_road_bench ${CMAKE_CURRENT_LIST_DIR}/kernel_road_bench.cpp)
target_link_libraries(kernel_road_bench PRIVATE engine_core drivers simkernel win benchmark::benchmark Threads::Threads)
