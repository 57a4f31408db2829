# Activating a policy of 1k, 10k and 100k rules bound to one monitor item and spread over 1,000:
# the time and the memory of binding.
add_executable(policy_scale_bench ${CMAKE_CURRENT_LIST_DIR}/policy_scale_bench.cpp)
target_link_libraries(policy_scale_bench PRIVATE engine_core benchmark::benchmark)
