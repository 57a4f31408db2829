# Hand-offs between two threads through the simulated kernel objects: the rates that bound the
# kernel-protect event channel (semaphore to the event thread, completion queues to the pool).
add_executable(kernel_bench ${CMAKE_CURRENT_LIST_DIR}/kernel_bench.cpp)
target_link_libraries(kernel_bench PRIVATE win benchmark::benchmark Threads::Threads)
