# The test suites: GoogleTest programs linked with the libraries they test.
#
#   vantrel_test_program(name SOURCES ... [LIBRARIES ...] [DEPENDS ...])
#   vantrel_host_test(name SOURCES ... [LIBRARIES ...] [DEPENDS ...])
#   vantrel_windows_test(name SOURCES ... [LIBRARIES ...] [DEPENDS ...] [PROPERTIES ...])
#   vantrel_display_test(name [TRUST_TEST_SERVER] SOURCES ... [LIBRARIES ...] [DEPENDS ...])
#
# DEPENDS names the targets a suite starts or reads at run time (programs,
# fixtures), which it does not link but which must be built before it runs.

# The suite's program alone, for a suite whose CTest entries its folder makes
# (one per case, each in a prefix of its own).
function(vantrel_test_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} gtest gtest_main)
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
endfunction()

# A native suite for code that does not touch Windows.
function(vantrel_host_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEPENDS" ${ARGN})
    vantrel_test_program(${name} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES} DEPENDS ${ARG_DEPENDS})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# A Windows suite: one CTest entry per executable, run in the shared prefix of
# this CTest run. PROPERTIES are further CTest properties of that entry.
function(vantrel_windows_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEPENDS;PROPERTIES" ${ARGN})
    vantrel_test_program(${name} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES} DEPENDS ${ARG_DEPENDS})
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine-prefix ${ARG_PROPERTIES})
endfunction()

# A Windows suite that needs an X display: message boxes and windows. It runs
# with a display and a Wine prefix of its own (tests/support/run-with-display),
# named after the suite; with TRUST_TEST_SERVER that prefix trusts the CA of
# the test server (tests/CMakeLists.txt).
function(vantrel_display_test name)
    cmake_parse_arguments(ARG "TRUST_TEST_SERVER" "" "SOURCES;LIBRARIES;DEPENDS" ${ARGN})
    set(depends ${ARG_DEPENDS})
    set(trust)
    if(ARG_TRUST_TEST_SERVER)
        set(trust --trust-ca $<TARGET_FILE:trust-ca> ${VANTREL_UPDATE_SERVER_STATE}/keys/ca.der)
        list(APPEND depends trust-ca)
    endif()
    vantrel_test_program(${name} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES} DEPENDS ${depends})
    string(REGEX REPLACE "_test$" "" prefix ${name})
    string(REPLACE "_" "-" prefix ${prefix})
    add_test(NAME ${name}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-with-display ${CMAKE_BINARY_DIR}/wine-run
                     ${VANTREL_WINE_PREFIX}-${prefix} ${trust} $<TARGET_FILE:${name}> --gtest_color=no)
endfunction()
