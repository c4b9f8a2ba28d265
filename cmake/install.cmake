# What `cmake --install` puts where, beyond the layers (ph_add_layer installs each with its headers and its
# pkg-config file): the CMake package, the systemd units and the documentation. docs/install.md has the map.
include(CMakePackageConfigHelpers)

set(PH_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PayloadHelper)
get_property(PH_INSTALLED_LAYERS GLOBAL PROPERTY PH_INSTALLED_LAYERS)

install(EXPORT PayloadHelperTargets NAMESPACE PayloadHelper:: DESTINATION ${PH_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/cmake/PayloadHelperConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfig.cmake
                              INSTALL_DESTINATION ${PH_CMAKE_PACKAGE_DIR})
# Before 1.0 a minor release may change the interface, so only the same major.minor version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfigVersion.cmake
        DESTINATION ${PH_CMAKE_PACKAGE_DIR})

# systemd units: every *.service and *.socket of packaging/systemd, and every unit template there (*.in; the
# helper service's are named after its service name), filled in at install time. Installed into a prefix,
# they go under it; installed into /usr (as the package does), into /lib/systemd/system.
file(GLOB PH_SYSTEMD_UNIT_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/packaging/systemd/*.service ${PROJECT_SOURCE_DIR}/packaging/systemd/*.socket
     ${PROJECT_SOURCE_DIR}/packaging/systemd/*.service.in ${PROJECT_SOURCE_DIR}/packaging/systemd/*.socket.in)
set(PH_SYSTEMD_UNITS "")
foreach(source ${PH_SYSTEMD_UNIT_SOURCES})
  get_filename_component(name ${source} NAME)
  if(name MATCHES "^helper-service\\.(service|socket)\\.in$")
    list(APPEND PH_SYSTEMD_UNITS ${HELPER_MACH_SERVICE_NAME}.${CMAKE_MATCH_1})
  elseif(name MATCHES "\\.in$")
    get_filename_component(base ${name} NAME_WLE)
    list(APPEND PH_SYSTEMD_UNITS ${base})
  else()
    list(APPEND PH_SYSTEMD_UNITS ${name})
  endif()
endforeach()
if(PH_SYSTEMD_UNIT_SOURCES)
  install(CODE "
    set(PH_UNIT_SOURCES \"${PH_SYSTEMD_UNIT_SOURCES}\")
    set(PH_UNIT_BINARY_DIR \"${PROJECT_BINARY_DIR}/packaging/systemd\")
    set(HELPER_MACH_SERVICE_NAME \"${HELPER_MACH_SERVICE_NAME}\")
    set(PH_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_systemd_units.cmake\")
  ")
endif()

# Documentation, in the folder Debian gives a package: the copyright file, the changelog (compressed as
# Debian expects: gzip -9, no name or time stamp, so that two builds give the same bytes) and the design notes.
set(PH_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/payload-helper)
find_program(PH_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${PH_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(ph_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${PH_DOC_DIR})
# Debian's package checker is told, with the reason, that the static payload-helper is meant to be static.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME payload-helper)
file(GLOB PH_DESIGN_NOTES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PH_DESIGN_NOTES} DESTINATION ${PH_DOC_DIR}/design)
