# Makes JUCE 8's CMake API and modules available, from (in this order):
#   1. a JUCE checkout named by HLV_JUCE_DIR (add_subdirectory),
#   2. an installed JUCE 8 package (find_package),
#   3. the Debian packages that scripts/setup.sh unpacks into .deps/juce.

set(HLV_JUCE_DIR "" CACHE PATH "Path to a JUCE 8 checkout to build against")

set(_hlv_juce_modules juce_core juce_cryptography juce_data_structures juce_events juce_graphics juce_gui_basics juce_gui_extra)

if(HLV_JUCE_DIR)
    add_subdirectory("${HLV_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    return()
endif()

find_package(JUCE 8 CONFIG QUIET)
if(JUCE_FOUND)
    message(STATUS "Using installed JUCE ${JUCE_VERSION}")
    return()
endif()

set(_hlv_unpacked "${PROJECT_SOURCE_DIR}/.deps/juce")
file(GLOB _hlv_juce_cmake_dir LIST_DIRECTORIES true "${_hlv_unpacked}/usr/lib/*/cmake/JUCE-8*")
if(NOT _hlv_juce_cmake_dir OR NOT EXISTS "${_hlv_unpacked}/usr/share/juce/modules/juce_core")
    message(FATAL_ERROR "JUCE 8 not found: run scripts/setup.sh, or set HLV_JUCE_DIR to a JUCE checkout")
endif()
list(GET _hlv_juce_cmake_dir 0 _hlv_juce_cmake_dir)
message(STATUS "Using JUCE from ${_hlv_juce_cmake_dir}")

# The packaged juceaide needs a newer C library than Debian 12 has. A Linux GUI
# app that generates no JuceHeader and no binary data never runs it; anything
# that does try to run it stops the build with this message.
if(NOT TARGET juce::juceaide)
    set(_hlv_juceaide "${CMAKE_BINARY_DIR}/juceaide-unavailable")
    file(WRITE "${_hlv_juceaide}" "#!/bin/sh\necho 'juceaide is not available in this build (JuceHeader and binary data are not generated here)' >&2\nexit 1\n")
    file(CHMOD "${_hlv_juceaide}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_executable(juce::juceaide IMPORTED GLOBAL)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${_hlv_juceaide}")
endif()

set(JUCE_MODULES_DIR "${_hlv_unpacked}/usr/share/juce/modules" CACHE INTERNAL "The path to JUCE modules")
include("${_hlv_juce_cmake_dir}/JUCEModuleSupport.cmake")
include("${_hlv_juce_cmake_dir}/JUCEUtils.cmake")

foreach(_m IN LISTS _hlv_juce_modules)
    juce_add_module("${JUCE_MODULES_DIR}/${_m}" ALIAS_NAMESPACE juce)
endforeach()
