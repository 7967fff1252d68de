# Settings shared by every host target.

find_package(OpenSSL REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/GoogleTest.cmake)
include(GoogleTest)
