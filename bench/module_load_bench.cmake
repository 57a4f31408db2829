# The module-load rules' dirPos patterns: 200 rules of 8-piece patterns tried against one path,
# and one 30-star pattern against a 259-character path.
add_executable(module_load_bench ${CMAKE_CURRENT_LIST_DIR}/module_load_bench.cpp)
target_link_libraries(module_load_bench PRIVATE handlers engine_core policy benchmark::benchmark)
