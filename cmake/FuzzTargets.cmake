# The fuzz targets (fuzz/). The fuzz preset (clang with the address and
# undefined-behaviour sanitizers on everything) builds each as a libFuzzer
# program, which fuzz/run builds and runs. Every other host build replays the
# target's kept corpus (fuzz/corpus/NAME/) once through its input function as
# a native test, so a finding that comes back fails the test run.
#   vantrel_fuzz_target(name source library...)
function(vantrel_fuzz_target name source)
    set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    if(VANTREL_FUZZ)
        add_executable(${name}-fuzzer ${source})
        target_link_options(${name}-fuzzer PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${name}-fuzzer PRIVATE ${ARGN})
    elseif(IS_DIRECTORY ${corpus})
        add_executable(${name}-corpus-replay ${source} ${CMAKE_SOURCE_DIR}/fuzz/CorpusReplay.cpp)
        target_link_libraries(${name}-corpus-replay PRIVATE ${ARGN})
        add_test(NAME fuzz_corpus_replay.${name} COMMAND ${name}-corpus-replay ${corpus})
    endif()
endfunction()
