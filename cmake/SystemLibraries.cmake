# Which system libraries a shipped program may name in its import table.
#
# The loader resolves a program's import table before the program's first line
# runs, so before SetDefaultDllDirectories can restrict the search. A library
# on the system's known-library list always comes from System32; any other one
# is looked for beside the program first, and the installer, the uninstaller's
# temporary copy and the updater's cache copy all run from folders where
# anyone may have left a file. Libraries off the list are therefore
# delay-loaded: the first call loads them, after the search restriction, from
# System32 alone.

# Known libraries: Windows maps them from System32 whatever the search order.
set(VANTREL_KNOWN_LIBRARIES
    advapi32 combase comdlg32 gdi32 imm32 kernel32 msvcrt ole32 oleaut32 rpcrt4 sechost
    setupapi shcore shell32 shlwapi user32 ws2_32)

# System libraries the programs use that are not on that list.
set(VANTREL_DELAY_LOADED_LIBRARIES bcrypt version winhttp)

set(VANTREL_SYSTEM_LIBRARIES "")
set(_delay_dir "${CMAKE_BINARY_DIR}/delay-load")
file(MAKE_DIRECTORY "${_delay_dir}")
foreach(_library ${VANTREL_DELAY_LOADED_LIBRARIES})
    # A delay-import library with every function of the toolchain's import
    # library: the functions come from the toolchain, so nothing here lists
    # them by hand.
    find_library(_import_library_${_library} NAMES ${_library} REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} "${_import_library_${_library}}"
                    OUTPUT_VARIABLE _symbols RESULT_VARIABLE _nm_result)
    if(NOT _nm_result EQUAL 0)
        message(FATAL_ERROR "Cannot list the functions of ${_import_library_${_library}}.")
    endif()
    string(REGEX MATCHALL " I __imp_[A-Za-z0-9_]+" _imports "${_symbols}")
    list(REMOVE_DUPLICATES _imports)
    set(_def "LIBRARY ${_library}.dll\nEXPORTS\n")
    foreach(_import ${_imports})
        string(REPLACE " I __imp_" "" _name "${_import}")
        string(APPEND _def "${_name}\n")
    endforeach()
    file(WRITE "${_delay_dir}/${_library}.def" "${_def}")
    set(_delay_library "${_delay_dir}/lib${_library}-delay.a")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def "${_delay_dir}/${_library}.def"
                            --dllname ${_library}.dll --output-delaylib "${_delay_library}"
                    RESULT_VARIABLE _dlltool_result)
    if(NOT _dlltool_result EQUAL 0)
        message(FATAL_ERROR "Cannot make the delay-import library of ${_library}.dll.")
    endif()
    # The shipped programs take the delay-import library; every other target
    # (the test suites, whose import hooks patch the ordinary import table)
    # the toolchain's own. The property is read on the program being linked.
    list(APPEND VANTREL_SYSTEM_LIBRARIES
         "$<IF:$<BOOL:$<TARGET_PROPERTY:VANTREL_SHIPPED_PROGRAM>>,${_delay_library},${_library}>")
endforeach()

# Marks a target as a shipped program: it links the delay-import libraries,
# and its build fails when its import table names a library off the known list.
function(vantrel_shipped_program target)
    set_target_properties(${target} PROPERTIES VANTREL_SHIPPED_PROGRAM ON)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
                "-DKNOWN=${VANTREL_KNOWN_LIBRARIES}"
                -P ${CMAKE_SOURCE_DIR}/cmake/CheckShippedProgram.cmake
        VERBATIM)
endfunction()
