# HLV_SANITIZE: builds everything of ours (the program, hlv_juce_core and hlv_juce_gui
# with the JUCE sources in them, the stand-ins, the launcher, the tests and the probes)
# with AddressSanitizer and UndefinedBehaviorSanitizer. Every report ends the process
# that made it with SIGABRT, so the test that started it fails.
#
# The run-time settings are compiled into each executable (SanitizerDefaults.c), not
# taken from ASAN_OPTIONS and friends: the mock Mac, sudo and pkexec start programs
# with an environment of their own, and a stand-in must stop on a report as surely
# as the test that started it.

option(HLV_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(NOT HLV_SANITIZE)
    return()
endif()

if(MSVC)
    message(FATAL_ERROR "HLV_SANITIZE needs GCC or Clang")
endif()

message(STATUS "Building with AddressSanitizer and UndefinedBehaviorSanitizer")

# Every target made after this point, in every folder, JUCE's sources included.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

add_library(hlv_sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.c")
target_compile_options(hlv_sanitizer_defaults PRIVATE -Wall -Wextra)

# Links the settings into every executable of the build, whichever folder made it.
function(_hlv_sanitize_executables folder)
    get_property(_targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)

    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)

        if(_type STREQUAL "EXECUTABLE")
            target_link_libraries(${_target} PRIVATE hlv_sanitizer_defaults)
        endif()
    endforeach()

    get_property(_subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)

    foreach(_sub IN LISTS _subfolders)
        _hlv_sanitize_executables("${_sub}")
    endforeach()
endfunction()

function(_hlv_sanitize_all_executables)
    _hlv_sanitize_executables("${PROJECT_SOURCE_DIR}")
endfunction()

cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _hlv_sanitize_all_executables)
