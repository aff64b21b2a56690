find_package(GTest REQUIRED)
include(GoogleTest)

# Adds one test executable built from the given sources and registers its cases with CTest.
# HOST: the program is a host application, which links the shared library and sees the public
# headers alone; otherwise it links the static libraries and sees every unit.
function(zem_add_test name)
  cmake_parse_arguments(ARG "HOST" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_HOST)
    target_link_libraries(${name} PRIVATE zem ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE zem_sim zem_core ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  endif()
  zem_set_warnings(${name})
  # The program's cases share a temporary directory of their own, which must be empty once they
  # have all run: tests leave nothing behind.
  set(tmp ${CMAKE_CURRENT_BINARY_DIR}/tmp/${name})
  add_test(NAME ${name}.tmp.setup
           COMMAND ${CMAKE_COMMAND} -DDIR=${tmp} -DMODE=setup -P ${PROJECT_SOURCE_DIR}/cmake/TestTempDir.cmake)
  add_test(NAME ${name}.tmp.check
           COMMAND ${CMAKE_COMMAND} -DDIR=${tmp} -DMODE=check -P ${PROJECT_SOURCE_DIR}/cmake/TestTempDir.cmake)
  set_tests_properties(${name}.tmp.setup PROPERTIES FIXTURES_SETUP ${name}.tmp)
  set_tests_properties(${name}.tmp.check PROPERTIES FIXTURES_CLEANUP ${name}.tmp)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       FIXTURES_REQUIRED ${name}.tmp
                       ENVIRONMENT_MODIFICATION "TMPDIR=set:${tmp}"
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
