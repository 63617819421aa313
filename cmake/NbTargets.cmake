# nb_library(NAME SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...] [TESTDATA dir] [SANITIZE])
# A static library of our own code: warnings as errors, headers found from the
# repository root ("nimbrageneric/strings/MuscleString.h") and from its own folder.
# TESTS are its <unit>_test.cpp files: one test program NAME_test, linked with
# GoogleTest and registered case by case with CTest; SANITIZE and TESTDATA pass on to it (see
# nb_test).
# Every library has its place in the layers
# of cmake/NbLayers.cmake.
function(nb_library name)
  cmake_parse_arguments(NB "SANITIZE" "TESTDATA" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${NB_SOURCES})
  set_property(GLOBAL APPEND PROPERTY NB_LIBRARIES ${name})
  target_compile_options(${name} PRIVATE ${NB_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NB_DEPS)
    target_link_libraries(${name} PUBLIC ${NB_DEPS})
  endif()
  if(NB_TESTS)
    set(sanitize)
    if(NB_SANITIZE)
      set(sanitize SANITIZE)
    endif()
    set(testdata)
    if(NB_TESTDATA)
      set(testdata TESTDATA ${NB_TESTDATA})
    endif()
    nb_test(${name}_test SOURCES ${NB_TESTS} DEPS ${name} ${NB_TEST_DEPS} ${sanitize} ${testdata})
  endif()
endfunction()

# nb_test(NAME SOURCES ... [DEPS ...] [TESTDATA dir] [SANITIZE])
# TESTDATA: the folder of the program's data files (NB_TESTDATA_DIR), when it is not testdata/
# beside the CMakeLists.txt (a library whose tests lie in folders below it).
# SANITIZE: the program's cases also run in the sanitizer build (NB_BUILD_FUZZ with clang), where
# they carry the label "sanitize" and the target sanitized_tests builds them: the bounds of what
# they decode are checked by AddressSanitizer and UBSan, with every library instrumented.
function(nb_test name)
  if(NOT NB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(NB "SANITIZE" "TESTDATA" "SOURCES;DEPS" ${ARGN})
  if(NOT NB_TESTDATA)
    set(NB_TESTDATA "${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  endif()
  add_executable(${name} ${NB_SOURCES})
  target_compile_options(${name} PRIVATE ${NB_WARNINGS})
  if(NOT NB_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NB_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${NB_TEST_UNITY_BATCH})
    foreach(source IN LISTS NB_SOURCES)
      get_filename_component(path "${source}" ABSOLUTE)
      file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${path}")
      if(path IN_LIST NB_TEST_UNITY_ALONE)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_link_libraries(${name} PRIVATE ${NB_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    NB_TESTDATA_DIR="${NB_TESTDATA}"
    NB_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    NB_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  set(labels)
  if(NB_SANITIZE AND NB_FUZZ_ENABLED)
    set(labels PROPERTIES LABELS sanitize)
    set_property(GLOBAL APPEND PROPERTY NB_SANITIZED_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST ${labels})
endfunction()
