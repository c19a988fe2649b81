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
