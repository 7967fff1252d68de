# GoogleTest from Debian's sources (package googletest), compiled with the
# build's own compiler: the host compiler, or the cross compiler for Windows.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Not our code: no warnings, and none of them an error (cmake/Warnings.cmake).
foreach(_gtest_target gtest gtest_main)
    target_compile_options(${_gtest_target} PRIVATE -w)
    set_target_properties(${_gtest_target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endforeach()
