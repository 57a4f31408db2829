# File facts: the two signers of a signed PE, a signer-cache hit, attribute-cache gets.
add_executable(file_facts_bench ${CMAKE_CURRENT_LIST_DIR}/file_facts_bench.cpp)
target_link_libraries(file_facts_bench PRIVATE foundation_sign scan tessel benchmark::benchmark)
add_dependencies(file_facts_bench signing_fixtures)
target_compile_definitions(file_facts_bench PRIVATE BULWARK_FIXTURES_DIR="${BULWARK_FIXTURES_DIR}")
