# The programs of the system: the three that ship, each also built with its
# test switches on, and the resources every program carries (resources/).

# Gives a program of the system its icon, version resource and manifest.
#   vantrel_program_resources(target description original-name [CLASSIC_CONTROLS])
# CLASSIC_CONTROLS leaves out the dependency on the version 6 common
# controls, for a window laid out for the classic ones.
set(VANTREL_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/resources)
function(vantrel_program_resources target description original_name)
    cmake_parse_arguments(ARG "CLASSIC_CONTROLS" "" "" ${ARGN})
    if(ARG_CLASSIC_CONTROLS)
        set(VANTREL_CONTROLS_DEPENDENCY "")
    else()
        string(CONCAT VANTREL_CONTROLS_DEPENDENCY
            "  <dependency>\n"
            "    <dependentAssembly>\n"
            "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
            "                        processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
            "    </dependentAssembly>\n"
            "  </dependency>\n")
    endif()
    set(VANTREL_ICON "${VANTREL_RESOURCES_DIR}/vantrel.ico")
    set(VANTREL_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file(${VANTREL_RESOURCES_DIR}/Program.manifest.in ${VANTREL_MANIFEST} @ONLY)
    set(VANTREL_DESCRIPTION "${description}")
    set(VANTREL_ORIGINAL_NAME "${original_name}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
    configure_file(${VANTREL_RESOURCES_DIR}/Program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${VANTREL_RESOURCES_DIR}/vantrel.ico;${VANTREL_MANIFEST}")
endfunction()

# One program of the system, built twice from its Main.cpp and library:
# `target` is the program that ships (cmake/SystemLibraries.cmake), and
# `target`_test_switches the same program with the test switches on
# (common/Simulation.h), under the same file name in bin/test-switches/, for
# the suites that take a locked-down PC's paths under Wine. Both are signed
# last (cmake/CodeSigning.cmake), the test build by the "Vantrel test build"
# signer.
#   vantrel_program(target file-name-without-.exe description LIBRARY library
#                   [CLASSIC_CONTROLS] [EMBED_PAYLOAD])
set(VANTREL_TEST_SWITCHES_DIR "${CMAKE_BINARY_DIR}/bin/test-switches" CACHE INTERNAL "")
function(vantrel_program target file_name description)
    cmake_parse_arguments(ARG "CLASSIC_CONTROLS;EMBED_PAYLOAD" "LIBRARY" "" ${ARGN})
    set(controls "")
    if(ARG_CLASSIC_CONTROLS)
        set(controls CLASSIC_CONTROLS)
    endif()
    foreach(build ${target} ${target}_test_switches)
        add_executable(${build} WIN32 Main.cpp)
        set_target_properties(${build} PROPERTIES OUTPUT_NAME "${file_name}")
        target_link_options(${build} PRIVATE -municode)
        target_link_libraries(${build} PRIVATE ${ARG_LIBRARY})
        vantrel_program_resources(${build} "${description}" "${file_name}.exe" ${controls})
        if(ARG_EMBED_PAYLOAD)
            vantrel_embed_payload(${build})
        endif()
    endforeach()
    vantrel_shipped_program(${target})
    vantrel_sign_program(${target} "${description}")
    vantrel_sign_program(${target}_test_switches "${description}" TEST_BUILD)
    set_target_properties(${target}_test_switches PROPERTIES
                          RUNTIME_OUTPUT_DIRECTORY "${VANTREL_TEST_SWITCHES_DIR}")
endfunction()
