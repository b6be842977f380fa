# Helpers shared by every folder of the suite.

# tessan_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program registered with CTest, one CTest test per test case.
# Widget tests run on the offscreen platform; every test gets its own settings
# and data folders so that nothing touches the user's own.
# With QT_MAIN the program's main() creates a QApplication first (Tessan::qtmain).
function(tessan_add_gtest name)
  cmake_parse_arguments(T "QT_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Tessan::qtmain GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSAN_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tessan_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program in build/bench, with the suite's main that prints ratios to
# the baselines. A CTest smoke run checks that it works (it measures nothing).
function(tessan_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET tessan_benchmain)
    find_package(benchmark REQUIRED)
    add_library(tessan_benchmain STATIC ${CMAKE_SOURCE_DIR}/bench/BenchMain.cpp)
    target_include_directories(tessan_benchmain PUBLIC ${CMAKE_SOURCE_DIR}/bench)
    target_link_libraries(tessan_benchmain PUBLIC benchmark::benchmark)
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} tessan_benchmain)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(TESSAN_TESTS)
    add_test(NAME ${name}.smoke COMMAND ${name} --smoke --benchmark_min_time=0.001 --benchmark_filter=.)
    set_tests_properties(${name}.smoke PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
