# Use ccache when it is installed: CI rebuilds JUCE from scratch in every clean clone.
find_program(VELMAR_CCACHE ccache)
if(VELMAR_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${VELMAR_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMAR_CCACHE})
endif()
