# Settings shared by every host target.

add_compile_options(-Wall -Wextra)
find_package(OpenSSL REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/GoogleTest.cmake)
include(GoogleTest)
