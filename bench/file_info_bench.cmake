# The file-information database: signer and version hits against reading the version resource.
add_executable(file_info_bench ${CMAKE_CURRENT_LIST_DIR}/file_info_bench.cpp)
target_link_libraries(file_info_bench PRIVATE scan win benchmark::benchmark)
