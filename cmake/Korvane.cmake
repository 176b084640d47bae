# korvane_library(<target> [FOLDERS <subfolders...>] [DEPS <targets...>])
# Builds every .cpp of the calling folder, and of the subfolders named, into one static library
# named korvane_<target>, with the repository root on the include path ("core/json.hpp").
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_FOLDERS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(sources)
    add_library(korvane_${name} STATIC ${sources})
    target_include_directories(korvane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(korvane_${name} PUBLIC ${ARG_DEPS})
  else()
    # Headers only, so far.
    add_library(korvane_${name} INTERFACE)
    target_include_directories(korvane_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(korvane_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# korvane_test(<folder> [DEPS <targets...>])
# One GoogleTest executable per library folder: every .cpp of tests/<folder>/, and the environment
# every test program shares (tests/test_environment.cpp: a runtime folder of its own, removed at
# its end, and no audio output that leaves JACK's folder in /dev/shm).
function(korvane_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" exe test_${name})
  add_executable(${exe} ${sources} ${PROJECT_SOURCE_DIR}/tests/test_environment.cpp)
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${exe} PRIVATE
    KORVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
