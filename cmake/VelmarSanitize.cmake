# Sanitizer and fuzzing builds (clang). Flags go on every target, JUCE's module
# code included, so they are set before any target exists.
#   -DVELMAR_SANITIZE=address,undefined   ASan + UBSan
#   -DVELMAR_SANITIZE=thread              TSan
#   -DVELMAR_FUZZ=ON                      libFuzzer targets (tests/fuzz), with ASan + UBSan
set(VELMAR_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list for every target (clang)")
option(VELMAR_FUZZ "Build the libFuzzer targets; instruments everything for coverage, ASan and UBSan" OFF)

set(VELMAR_SANITIZE_LIST "${VELMAR_SANITIZE}")
if(VELMAR_FUZZ)
    set(VELMAR_SANITIZE_LIST "fuzzer-no-link,address,undefined")
endif()

if(VELMAR_SANITIZE_LIST)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "Sanitizer and fuzz builds need clang: CC=clang CXX=clang++")
    endif()
    # Neither Release (-O3, LTO) nor Debug (JUCE's debug-only code): the code we ship, at -O1 with symbols.
    set(CMAKE_BUILD_TYPE Sanitize CACHE STRING "Build type" FORCE)
    set(CMAKE_C_FLAGS_SANITIZE "-O1 -g -DNDEBUG")
    set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -g -DNDEBUG")
    # A report must fail the run, not scroll past.
    add_compile_options(-fsanitize=${VELMAR_SANITIZE_LIST} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${VELMAR_SANITIZE_LIST})
    # Checks left out in JUCE's own code, one function each (ccache hashes a
    # file given by this older spelling of -fsanitize-ignorelist).
    if(VELMAR_SANITIZE_LIST MATCHES "undefined")
        add_compile_options(-fsanitize-blacklist=${CMAKE_CURRENT_SOURCE_DIR}/tests/sanitize/ubsan-ignorelist.txt)
    endif()
    if(VELMAR_FUZZ)
        add_compile_options(-fsanitize-coverage-ignorelist=${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/coverage-ignorelist.txt)
    endif()
endif()

# Once every target exists: the plug-in module links with --no-undefined, and
# sanitized its runtime calls are resolved by the (sanitized) host process that
# loads it. The real-time tests replace malloc, free and pthread_mutex_lock,
# which the sanitizers' runtimes replace too: they cannot share a process, so
# sanitizer builds leave them out of "all" (scripts/sanitize.sh skips them).
if(VELMAR_SANITIZE_LIST)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmar_sanitize_adjust_targets)
    function(velmar_sanitize_adjust_targets)
        if(TARGET Velmar_VST3)
            target_link_options(Velmar_VST3 PRIVATE LINKER:-z,undefs)
        endif()
        foreach(target velmar_rt_tests velmar_rt_binary_tests)
            if(TARGET ${target})
                set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
            endif()
        endforeach()
    endfunction()
endif()
