# Run after each shipped program is linked (cmake/SystemLibraries.cmake):
#   cmake -DPROGRAM=file.exe -DOBJDUMP=objdump "-DKNOWN=kernel32;user32;..." -P CheckShippedProgram.cmake
# Fails when the program's import table names a library that is not a known
# system library, or when the program carries the name of a test switch.

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot read the headers of ${PROGRAM}.")
endif()

# Only the ordinary import table counts: delay-loaded libraries are listed in
# a table of their own, which the loader does not resolve at start.
string(FIND "${headers}" "The Import Tables" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} has no import table to check.")
endif()
string(SUBSTRING "${headers}" ${start} -1 imports)
string(REGEX REPLACE "\nThe [^\n]*Tables.*" "" imports "${imports}")
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${imports}")
set(refused "")
foreach(entry ${names})
    string(REGEX REPLACE "DLL Name: ([^\n]+)" "\\1" library "${entry}")
    string(STRIP "${library}" library)
    string(TOLOWER "${library}" lower)
    string(REGEX REPLACE "\\.dll$" "" lower "${lower}")
    if(NOT lower IN_LIST KNOWN)
        list(APPEND refused "${library}")
    endif()
endforeach()
if(refused)
    list(JOIN refused ", " refused)
    message(FATAL_ERROR "${PROGRAM} imports ${refused} at start, which Windows may load from beside "
                        "the program: delay-load it (cmake/SystemLibraries.cmake).")
endif()

# The programs that ship read no test switch: the environment must not be able
# to change what a released program decides about elevation.
file(READ "${PROGRAM}" bytes HEX)
foreach(switch_prefix "VANTREL_SETUP_SIMULATE" "VANTREL_UPDATER_SIMULATE" "VANTREL_UNINSTALL_NEEDS"
                      "VANTREL_SIMULATE" "VANTREL_PAUSE")
    string(HEX "${switch_prefix}" narrow)
    string(REGEX REPLACE "(..)" "\\100" wide "${narrow}")
    string(FIND "${bytes}" "${narrow}" at_narrow)
    string(FIND "${bytes}" "${wide}" at_wide)
    if(NOT at_narrow EQUAL -1 OR NOT at_wide EQUAL -1)
        message(FATAL_ERROR "${PROGRAM} carries the test switch name ${switch_prefix}.")
    endif()
endforeach()
