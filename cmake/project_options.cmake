# Compiler flags shared by every target, and the helper that turns a layer folder into a library target.
add_library(ph_options INTERFACE)
target_compile_options(ph_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                            -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(PH_WERROR)
  target_compile_options(ph_options INTERFACE -Werror)
endif()
# GCC 12 at -O3 takes `"text" + std::string(...)` for a memcpy of overlapping 2^63 bytes (a false -Wrestrict,
# GCC bug 105329), which -Werror turns into a failed Release (bench) build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND
   CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(ph_options INTERFACE -Wno-restrict)
endif()
# Each function and object in a section of its own, so that a program linked with --gc-sections (the
# payload-helper) carries only the code it can reach: a smaller program maps fewer pages at start.
if(NOT PH_SANITIZE AND NOT PH_FUZZ)
  target_compile_options(ph_options INTERFACE -ffunction-sections -fdata-sections)
endif()
if(PH_SANITIZE)
  target_compile_options(ph_options INTERFACE -fsanitize=${PH_SANITIZE} -fno-sanitize-recover=all
                                              -fno-omit-frame-pointer)
  target_link_options(ph_options INTERFACE -fsanitize=${PH_SANITIZE})
endif()
if(PH_FUZZ)
  target_compile_options(ph_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# ph_add_layer(<target> DEPS <targets...>): a static library from every .cpp of the current folder and its
# subfolders, leaving out tests, fuzz targets and program entry points (main.cpp).
function(ph_add_layer target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz)\\.cpp$|/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ph_options ${ARG_DEPS})
endfunction()
