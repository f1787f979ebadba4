# vimbo_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# A GoogleTest executable whose cases CTest runs one by one. With BUILD_TESTING off (the Debian
# package built with nocheck) the executables stay out of the build.
option(BUILD_TESTING "Build the unit tests" ON)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

function(vimbo_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT BUILD_TESTING)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
