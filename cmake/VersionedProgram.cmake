# Small real Windows GUI programs with a chosen file version: the stand-in
# main program of development payloads and the version fixtures of tests.
#
#   vantrel_versioned_program(TARGET name VERSION a.b.c.d
#                             [OUTPUT_NAME file-name-without-.exe] [OUTPUT_DIRECTORY dir]
#                             [NO_VERSION_RESOURCE])
#
# Each program is at least 64 KiB (a padding resource), shows a window titled
# "Vantrel Tessivo", and exits at once with 0 when given --version-probe.
# NO_VERSION_RESOURCE leaves out the version resource (VERSION is then ignored).

set(VANTREL_STANDIN_SOURCE_DIR "${CMAKE_SOURCE_DIR}/tools/standin")
set(VANTREL_STANDIN_PADDING "${CMAKE_BINARY_DIR}/standin/padding.bin")
if(NOT EXISTS "${VANTREL_STANDIN_PADDING}")
    string(REPEAT "Vantrel Tessivo stand-in padding, 64 bytes long to fill 64 KiB.\n" 1024 _vantrel_padding)
    file(WRITE "${VANTREL_STANDIN_PADDING}" "${_vantrel_padding}")
endif()

function(vantrel_versioned_program)
    cmake_parse_arguments(ARG "NO_VERSION_RESOURCE" "TARGET;VERSION;OUTPUT_NAME;OUTPUT_DIRECTORY" "" ${ARGN})
    if(NOT ARG_TARGET)
        message(FATAL_ERROR "vantrel_versioned_program needs TARGET.")
    endif()
    if(ARG_NO_VERSION_RESOURCE)
        set(STANDIN_HAS_VERSION 0)
        set(STANDIN_VERSION "0.0.0.0")
    else()
        if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
            message(FATAL_ERROR "vantrel_versioned_program(${ARG_TARGET}): VERSION must be four numbers, like 7.80.0.0.")
        endif()
        foreach(_part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
            if(_part GREATER 65535)
                message(FATAL_ERROR "vantrel_versioned_program(${ARG_TARGET}): each VERSION number must be at most 65535.")
            endif()
        endforeach()
        set(STANDIN_HAS_VERSION 1)
        set(STANDIN_VERSION "${ARG_VERSION}")
    endif()
    string(REPLACE "." "," STANDIN_VERSION_COMMAS "${STANDIN_VERSION}")
    set(STANDIN_PADDING "${VANTREL_STANDIN_PADDING}")

    set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.rc")
    configure_file("${VANTREL_STANDIN_SOURCE_DIR}/StandIn.rc.in" "${_rc}" @ONLY)
    add_executable(${ARG_TARGET} WIN32 "${VANTREL_STANDIN_SOURCE_DIR}/StandIn.cpp" "${_rc}")
    target_link_options(${ARG_TARGET} PRIVATE -municode)
    target_link_libraries(${ARG_TARGET} PRIVATE vantrel_common)
    set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${VANTREL_STANDIN_PADDING}")
    if(ARG_OUTPUT_NAME)
        set_target_properties(${ARG_TARGET} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}")
    endif()
    if(ARG_OUTPUT_DIRECTORY)
        set_target_properties(${ARG_TARGET} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
    endif()
endfunction()
