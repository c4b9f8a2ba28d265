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

# ph_mirror_headers(<out-var> <folder>): a folder of the build tree holding only <folder>'s headers (symbolic
# links to the sources, so an edit needs no copy), laid out as in the source tree, so that
# "<folder>/sub/name.h" resolves there. Adding or removing a header re-runs the configure step, which rebuilds
# the mirror. Its path goes to <out-var>.
function(ph_mirror_headers out_var folder)
  set(mirror ${PROJECT_BINARY_DIR}/layer_include/${folder})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  file(REMOVE_RECURSE ${mirror})
  foreach(header ${headers})
    get_filename_component(dir ${mirror}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${mirror}/${header} SYMBOLIC)
  endforeach()
  set(${out_var} ${mirror} PARENT_SCOPE)
  set(${out_var}_HEADERS ${headers} PARENT_SCOPE)
endfunction()

# Installed headers live under one prefix, each layer in a folder of its name, so the include spelling of the
# build tree ("platform/ipc/frame.h") is the one a consumer writes.
set(PH_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/payload-helper)

# ph_add_layer(<target> [INTERNAL] [DESCRIPTION <text>] DEPS <targets...>): a static library from every .cpp of the current folder
# and its subfolders, leaving out tests, fuzz targets and program entry points (main.cpp).
#
# A layer's include path holds its own headers and, through DEPS, those of the layers beneath it, and nothing
# else: an include of a layer above (or beside) it fails to compile. Unless INTERNAL, the layer is installed
# (library and headers), exported as PayloadHelper::<target>, and described by payload-helper-<target>.pc.
function(ph_add_layer target)
  cmake_parse_arguments(ARG "INTERNAL" "DESCRIPTION" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz)\\.cpp$|/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  ph_mirror_headers(mirror ${folder})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${mirror}>
                                              $<INSTALL_INTERFACE:${PH_INSTALL_INCLUDEDIR}>)
  # The project's warning and section flags are for its own code only, never passed on to a consumer.
  target_link_libraries(${target} PUBLIC $<BUILD_INTERFACE:ph_options> ${ARG_DEPS})
  # The headers use concepts, ranges and designated initialisers: a consumer's code that includes them is C++20
  # whatever standard the consumer's own project sets, so the standard travels with the target.
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(ARG_INTERNAL)
    return()
  endif()
  add_library(PayloadHelper::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME payload-helper-${target} EXPORT_NAME ${target})
  install(TARGETS ${target} EXPORT PayloadHelperTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  foreach(header ${mirror_HEADERS})
    get_filename_component(dir ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${PH_INSTALL_INCLUDEDIR}/${dir} COMPONENT dev)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PH_INSTALLED_LAYERS ${target})
  ph_write_pkg_config(${target} "${ARG_DESCRIPTION}" ${ARG_DEPS})
endfunction()

# ph_write_pkg_config(<layer> <description> <deps...>): payload-helper-<layer>.pc, requiring the .pc of each
# layer among <deps>. The libraries are static, so what they need goes in Requires and Libs, not the .private
# fields, which a plain `pkg-config --libs` leaves out. The prefix is found from the file's own place, so an
# installed tree can be moved (or staged by a package build) without rewriting it.
function(ph_write_pkg_config layer description)
  set(PH_PC_LAYER ${layer})
  set(PH_PC_DESCRIPTION "${description}")
  set(requires "")
  set(PH_PC_EXTRA_LIBS "")
  foreach(dep ${ARGN})
    if(dep STREQUAL "Threads::Threads")
      string(APPEND PH_PC_EXTRA_LIBS " -pthread")
    else()
      list(APPEND requires "payload-helper-${dep} = ${PROJECT_VERSION}")
    endif()
  endforeach()
  list(JOIN requires ", " PH_PC_REQUIRES)
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
    set(PH_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  else()
    file(RELATIVE_PATH up /root/${pc_dir} /root)
    set(PH_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  set(pc_file ${PROJECT_BINARY_DIR}/pkgconfig/payload-helper-${layer}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/pkgconfig/layer.pc.in ${pc_file} @ONLY)
  install(FILES ${pc_file} DESTINATION ${pc_dir} COMPONENT dev)
endfunction()
