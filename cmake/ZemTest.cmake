find_package(GTest REQUIRED)
include(GoogleTest)

# Adds one test executable built from the given sources and registers its cases with CTest.
function(zem_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zem_sim zem_core ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  zem_set_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
endfunction()

# Adds one test executable per folder under tests/, from every .cpp in it.
function(zem_add_test_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    string(REPLACE "/" "_" name ${folder})
    zem_add_test(zem_${name}_tests SOURCES ${sources} ${ARGN})
  endif()
endfunction()
