# JUCE settings shared by every target that compiles JUCE modules.
set(VELMAR_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

function(velmar_link_system_libs target)
    target_link_libraries(${target} PRIVATE PkgConfig::VELMAR_SYSLIBS)
endfunction()

# JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping by value on
# every process call (`const auto mapping = map[busIndex]` in
# juce_VST3Common.h): a heap allocation on the audio thread. Later JUCE takes a
# reference. The wrapper of `target` compiles against a copy of that header with
# the reference, made here from the installed JUCE; a JUCE without the line is
# used as it is.
function(velmar_juce_wrapper_without_allocation target)
    set(header juce_audio_processors/format_types/juce_VST3Common.h)
    file(READ "${JUCE_MODULES_DIR}/${header}" text)
    set(copying "const auto mapping = map[busIndex];")
    string(FIND "${text}" "${copying}" at)
    if(at EQUAL -1)
        message(STATUS "Velmar: ${header} needs no change")
        return()
    endif()
    string(REPLACE "${copying}" "const auto& mapping = map[busIndex];" text "${text}")
    set(dir ${CMAKE_BINARY_DIR}/juce-fixed)
    file(WRITE "${dir}/${header}.new" "${text}")
    file(COPY_FILE "${dir}/${header}.new" "${dir}/${header}" ONLY_IF_DIFFERENT)
    target_include_directories(${target} BEFORE PRIVATE ${dir})
endfunction()
