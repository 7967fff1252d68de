# The warning level of the project's own code, and every warning an error: a
# warning that only scrolls past in a build log is one nobody reads. GoogleTest
# is compiled without warnings (cmake/GoogleTest.cmake), as its sources are not
# ours to fix. `cmake --compile-no-warning-as-error` lets a developer try a new
# compiler without it.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wall> $<$<COMPILE_LANGUAGE:CXX>:-Wextra>)
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
