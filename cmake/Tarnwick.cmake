# Helpers shared by the folder CMake files: one static library per folder, whose
# sources are every .cpp below it, so that adding a unit needs no CMake edit.

function(tarnwick_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # A library not written yet still exists as a target, so dependants link.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// no units yet\n")
    set(sources "${stub}")
  endif()
  # Every folder below a room that holds headers is on the include path, so that a
  # format family in a subfolder (codecs/tiff/) is reached by its unit names too.
  set(include_dirs ${ARG_DIRS})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${dir}/*.h")
    foreach(header IN LISTS headers)
      get_filename_component(header_dir "${header}" DIRECTORY)
      list(APPEND include_dirs "${header_dir}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES include_dirs)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${include_dirs})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# A Debug tree (the sanitizer build the tests run in) compiles the code of tests,
# benchmarks and fuzz harnesses with -Og instead of the build's -O1: that code only
# drives the libraries, whose own code keeps the build's optimisation, and it
# compiles in about a third less time (the tests are most of the build).
function(tarnwick_driver_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-Og>)
endfunction()

# One GoogleTest executable per library: every .cpp under the given test folder.
function(tarnwick_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  tarnwick_driver_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # CMake runs a test, and its listing of test cases, through the target's emulator:
  # the place a wrapper such as scripts/run-with-stacks.sh goes.
  if(TARNWICK_TEST_WRAPPER)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${TARNWICK_TEST_WRAPPER}")
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TARNWICK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Labelled with the executable's name, so that a check can pick whole libraries
  # (ctest -L).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TARNWICK_BACKEND=headless" LABELS ${name})
endfunction()
