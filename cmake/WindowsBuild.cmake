# Settings shared by every Windows target.

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# The host tools (signer, packer, archive appender) come from the host build.
set(VANTREL_HOST_BIN "${CMAKE_SOURCE_DIR}/build/host/bin" CACHE PATH "Folder of the host tools built by the host preset")
set(VANTREL_SIGN "${VANTREL_HOST_BIN}/vantrel-sign")
if(NOT EXISTS "${VANTREL_SIGN}")
    message(FATAL_ERROR "Host tools are missing from ${VANTREL_HOST_BIN}: build the host preset first (scripts/build does both).")
endif()

# Release-signing key: a release build names its private key; a development
# build makes one key pair per build tree and keeps it there, never in git.
if(VANTREL_RELEASE_PRIVATE_KEY)
    set(VANTREL_SIGNING_KEY "${VANTREL_RELEASE_PRIVATE_KEY}")
else()
    set(VANTREL_SIGNING_KEY "${VANTREL_KEY_DIR}/release-private.pem")
    if(NOT EXISTS "${VANTREL_SIGNING_KEY}")
        execute_process(COMMAND "${VANTREL_SIGN}" keygen "${VANTREL_KEY_DIR}" RESULT_VARIABLE _keygen)
        if(NOT _keygen EQUAL 0)
            message(FATAL_ERROR "Could not generate the development signing key in ${VANTREL_KEY_DIR}.")
        endif()
    endif()
endif()
if(VANTREL_RELEASE_PUBLIC_KEY)
    set(VANTREL_PUBLIC_KEY_HEX "${VANTREL_RELEASE_PUBLIC_KEY}")
else()
    execute_process(COMMAND "${VANTREL_SIGN}" public-key "${VANTREL_SIGNING_KEY}"
                    OUTPUT_VARIABLE VANTREL_PUBLIC_KEY_HEX OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _pub)
    if(NOT _pub EQUAL 0)
        message(FATAL_ERROR "Could not read the public half of ${VANTREL_SIGNING_KEY}.")
    endif()
endif()
if(NOT VANTREL_PUBLIC_KEY_HEX MATCHES "^4543533120000000[0-9a-f]+$")
    message(FATAL_ERROR "The release-signing public key must be 144 lowercase hex characters of an ECCPUBLICBLOB.")
endif()
string(LENGTH "${VANTREL_PUBLIC_KEY_HEX}" _pub_length)
if(NOT _pub_length EQUAL 144)
    message(FATAL_ERROR "The release-signing public key must be 144 lowercase hex characters of an ECCPUBLICBLOB.")
endif()

# The payload build and test data generators are Python scripts.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/GoogleTest.cmake)

# Every Windows test runs through this wrapper: one Wine prefix per CTest run,
# created afresh by the wine-prefix fixture, and no Wine debug chatter.
set(VANTREL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine/prefix")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A suite that ends silently at once, as Wine has been seen to do before the
# suite's first line, runs once more; any other failure stands.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/support/rerun-if-silent;${CMAKE_BINARY_DIR}/wine-run")
