# Authenticode signing of the programs the build makes, with osslsigncode.
#
# The programs that ship are signed with the release's code-signing
# certificate (VANTREL_CODE_SIGNING_CERTIFICATE, its key, optionally on a
# PKCS#11 token, and an RFC 3161 timestamp server), or in a development build
# with the throw-away chain that scripts/make-signing-chain makes once into
# VANTREL_KEY_DIR. Their test builds (bin/test-switches/) always carry the
# development "Vantrel test build" signer, so that one that ships by mistake
# says so. Every signature is checked by vantrel-pack check-signature.

find_program(VANTREL_OSSLSIGNCODE osslsigncode)
if(NOT VANTREL_OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode is missing: run scripts/setup-machine.")
endif()
execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/make-signing-chain" "${VANTREL_KEY_DIR}"
                RESULT_VARIABLE _chain)
if(NOT _chain EQUAL 0)
    message(FATAL_ERROR "Could not make the development code-signing chain in ${VANTREL_KEY_DIR}.")
endif()
# The root that the development signers chain to, for verifying and for
# the trusted roots of test prefixes.
set(VANTREL_CODE_SIGNING_ROOT "${VANTREL_KEY_DIR}/code-signing-root.pem")

if(VANTREL_CODE_SIGNING_CERTIFICATE)
    if(NOT VANTREL_CODE_SIGNING_KEY)
        message(FATAL_ERROR "VANTREL_CODE_SIGNING_CERTIFICATE needs VANTREL_CODE_SIGNING_KEY: "
                            "name the key file, or the key's PKCS#11 URI.")
    endif()
    set(VANTREL_SHIPPED_SIGNER_CERTIFICATE "${VANTREL_CODE_SIGNING_CERTIFICATE}")
    set(VANTREL_SHIPPED_SIGNER_KEY "${VANTREL_CODE_SIGNING_KEY}")
else()
    if(VANTREL_CODE_SIGNING_KEY OR VANTREL_CODE_SIGNING_PKCS11_MODULE)
        message(FATAL_ERROR "A code-signing key needs its certificate: set VANTREL_CODE_SIGNING_CERTIFICATE.")
    endif()
    set(VANTREL_SHIPPED_SIGNER_CERTIFICATE "${VANTREL_KEY_DIR}/code-signing.pem")
    set(VANTREL_SHIPPED_SIGNER_KEY "${VANTREL_KEY_DIR}/code-signing.key")
endif()

# One signing script per signer, made from cmake/sign-program.in.
function(_vantrel_signer script what subject certificate key module timestamp_server)
    set(VANTREL_SIGNER_SCRIPT "${script}")
    set(VANTREL_SIGNED_WHAT "${what}")
    set(VANTREL_SIGNER_SUBJECT "${subject}")
    set(VANTREL_SIGNER_CERTIFICATE "${certificate}")
    set(VANTREL_SIGNER_KEY "${key}")
    set(VANTREL_SIGNER_PKCS11_MODULE "${module}")
    set(VANTREL_SIGNER_TIMESTAMP_SERVER "${timestamp_server}")
    foreach(value certificate key module timestamp_server)
        if("${${value}}" MATCHES "'")
            message(FATAL_ERROR "The code-signing settings may not contain a single quote: ${${value}}")
        endif()
    endforeach()
    configure_file("${CMAKE_SOURCE_DIR}/cmake/sign-program.in" "${CMAKE_BINARY_DIR}/${script}" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
endfunction()
_vantrel_signer(sign-program "the programs that ship" "the release's code-signing certificate"
                "${VANTREL_SHIPPED_SIGNER_CERTIFICATE}" "${VANTREL_SHIPPED_SIGNER_KEY}"
                "${VANTREL_CODE_SIGNING_PKCS11_MODULE}" "${VANTREL_TIMESTAMP_SERVER}")
_vantrel_signer(sign-test-build "the test builds of the programs" "the development \"Vantrel test build\" certificate"
                "${VANTREL_KEY_DIR}/code-signing-test-build.pem" "${VANTREL_KEY_DIR}/code-signing-test-build.key" "" "")
set(VANTREL_SIGN_PROGRAM "${CMAKE_BINARY_DIR}/sign-program")

# Signs a program target after everything else its build does: linking,
# appending the setup archive, the checks of the program that ships. A new
# signer signs the program again.
#   vantrel_sign_program(target description [TEST_BUILD])
function(vantrel_sign_program target description)
    cmake_parse_arguments(ARG "TEST_BUILD" "" "" ${ARGN})
    if(ARG_TEST_BUILD)
        set(script "${CMAKE_BINARY_DIR}/sign-test-build")
        set(certificate "${VANTREL_KEY_DIR}/code-signing-test-build.pem")
    else()
        set(script "${VANTREL_SIGN_PROGRAM}")
        set(certificate "${VANTREL_SHIPPED_SIGNER_CERTIFICATE}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${script}" "$<TARGET_FILE:${target}>" "${description}"
        COMMENT "Signing ${target}"
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}" "${certificate}")
endfunction()
