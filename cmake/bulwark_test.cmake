# bulwark_test(name SOURCES a_test.cpp ... LIBS lib ...)
# One GoogleTest executable per concern, registered with ctest as one test so
# that ctest -j runs the concerns in parallel.
function(bulwark_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
