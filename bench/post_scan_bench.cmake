# The post-scan's cost on the deciding thread: a decision whose rule calls the post-scan target
# handler against the same decision with a trivial handler, and path admissions alone.
add_executable(post_scan_bench ${CMAKE_CURRENT_LIST_DIR}/post_scan_bench.cpp)
target_link_libraries(post_scan_bench PRIVATE handlers engine_core wexeng benchmark::benchmark)
