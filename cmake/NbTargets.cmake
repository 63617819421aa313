# nb_library(NAME SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...])
# A static library of our own code: warnings as errors, headers found from the
# repository root ("nimbrageneric/strings/MuscleString.h") and from its own folder.
# TESTS are its <unit>_test.cpp files: one test program NAME_test, linked with
# GoogleTest and registered case by case with CTest. Every library has its place in the layers
# of cmake/NbLayers.cmake.
function(nb_library name)
  cmake_parse_arguments(NB "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${NB_SOURCES})
  set_property(GLOBAL APPEND PROPERTY NB_LIBRARIES ${name})
  target_compile_options(${name} PRIVATE ${NB_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NB_DEPS)
    target_link_libraries(${name} PUBLIC ${NB_DEPS})
  endif()
  if(NB_TESTS)
    nb_test(${name}_test SOURCES ${NB_TESTS} DEPS ${name} ${NB_TEST_DEPS})
  endif()
endfunction()

# nb_test(NAME SOURCES ... [DEPS ...])
function(nb_test name)
  if(NOT NB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(NB "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${NB_SOURCES})
  target_compile_options(${name} PRIVATE ${NB_WARNINGS})
  target_link_libraries(${name} PRIVATE ${NB_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    NB_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
    NB_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    NB_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
endfunction()
