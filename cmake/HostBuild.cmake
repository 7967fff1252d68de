# Settings shared by every host target.

add_compile_options(-Wall -Wextra)
find_package(OpenSSL REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/GoogleTest.cmake)
include(GoogleTest)

# A native GoogleTest suite for code that does not touch Windows.
function(vantrel_host_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} gtest gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
