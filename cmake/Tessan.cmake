# Helpers shared by every folder of the suite.

# tessan_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program registered with CTest, one CTest test per test case.
# Widget tests run on the offscreen platform; every test gets its own settings
# and data folders so that nothing touches the user's own.
function(tessan_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSAN_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
