# Decisions through an extension rule of the ExtProbe library against a rule that decides
# nothing, on one and on eight threads.
add_executable(extension_rule_bench ${CMAKE_CURRENT_LIST_DIR}/extension_rule_bench.cpp)
target_link_libraries(extension_rule_bench PRIVATE engine_core handlers benchmark::benchmark)
target_compile_definitions(extension_rule_bench PRIVATE BULWARK_EXTENSION_DIR="$<TARGET_FILE_DIR:ExtProbe>")
add_dependencies(extension_rule_bench ExtProbe)
