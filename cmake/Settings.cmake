# Build settings of the installation system, declared once. Each is a cache
# variable with a development default; a release build overrides them on the
# configure command line (see README.md, "Build settings").

set(VANTREL_VERSION "7.80" CACHE STRING "Release version of the application (text, never parsed as a number)")
set(VANTREL_EDITION "server-id" CACHE STRING "Edition identifier")
set(VANTREL_UPDATE_HOST "localhost" CACHE STRING "Host name of the update and photo pack server")
set(VANTREL_UPDATE_PORT "8443" CACHE STRING "HTTPS port of the update server (a release build uses 443)")
set(VANTREL_SUPPORT_PHONE "+1 555 0142 770" CACHE STRING "Support telephone number that messages and labels end with")
set(VANTREL_HELP_LINK "https://localhost/support/chat" CACHE STRING "Support chat address written as the registration's HelpLink")
set(VANTREL_RELEASE_PRIVATE_KEY "" CACHE FILEPATH
    "PEM private key that signs release and update manifests; empty: a development key generated once into VANTREL_KEY_DIR")
set(VANTREL_RELEASE_PUBLIC_KEY "" CACHE STRING
    "Release-signing public key as 144 hex characters (ECCPUBLICBLOB); empty: derived from the private key")
set(VANTREL_KEY_DIR "${CMAKE_SOURCE_DIR}/build/keys" CACHE PATH "Where the development key pair is kept")
set(VANTREL_PAYLOAD_DIR "" CACHE PATH "Folder with the real 76 payload files; empty: the build generates a sample payload")
set(VANTREL_CODE_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "PEM code-signing certificate (with its intermediates) that signs the shipped programs; empty: the development chain made once into VANTREL_KEY_DIR")
set(VANTREL_CODE_SIGNING_KEY "" CACHE STRING
    "Its private key: a PEM file, or with VANTREL_CODE_SIGNING_PKCS11_MODULE the key's PKCS#11 URI on a hardware token")
set(VANTREL_CODE_SIGNING_PKCS11_MODULE "" CACHE FILEPATH
    "PKCS#11 module of the token that holds the code-signing key; empty: the key is a file")
set(VANTREL_TIMESTAMP_SERVER "" CACHE STRING
    "RFC 3161 timestamp server that countersigns every signature; empty in development builds")

if(NOT VANTREL_UPDATE_PORT MATCHES "^[0-9]+$" OR VANTREL_UPDATE_PORT LESS 1 OR VANTREL_UPDATE_PORT GREATER 65535)
    message(FATAL_ERROR "VANTREL_UPDATE_PORT must be a port number from 1 to 65535.")
endif()
if(NOT VANTREL_VERSION MATCHES "^[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "VANTREL_VERSION must look like 7.80.")
endif()
string(REPLACE "." ";" _vantrel_version_parts "${VANTREL_VERSION}")
list(GET _vantrel_version_parts 0 VANTREL_VERSION_MAJOR)
list(GET _vantrel_version_parts 1 VANTREL_VERSION_MINOR)
