# One shared library per deliverable: every .cpp of its folder, headers public
# and named after their classes.
function(sh_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    # A folder whose classes are all inline still gives a target to link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(${name} SHARED ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# One test executable per library folder under tests/, registered with ctest
# test by test so that failures are reported individually.
function(sh_test name dir)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE sh_testsupport ${ARG_DEPS} GTest::gtest GTest::gmock)
  add_dependencies(${name} sh_resources)
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  # Suites named Integration* need a browser or a server: label them so they
  # can be run or left out as a group.
  gtest_discover_tests(${name} TEST_FILTER "-Integration*" PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "Integration*" PROPERTIES LABELS integration DISCOVERY_TIMEOUT 60)
endfunction()
