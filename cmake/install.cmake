# What `cmake --install` puts where, beyond the layers (ph_add_layer installs each with its headers and its
# pkg-config file) and the programs: the CMake package, the systemd units and the documentation, each in the
# install component of the package that ships it (runtime, tools, dev, reference-service). docs/install.md has
# the map.
include(CMakePackageConfigHelpers)

set(PH_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/PayloadHelper)
get_property(PH_INSTALLED_LAYERS GLOBAL PROPERTY PH_INSTALLED_LAYERS)

install(EXPORT PayloadHelperTargets NAMESPACE PayloadHelper:: DESTINATION ${PH_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/cmake/PayloadHelperConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfig.cmake
                              INSTALL_DESTINATION ${PH_CMAKE_PACKAGE_DIR})
# Before 1.0 a minor release may change the interface, so only the same major.minor version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/PayloadHelperConfigVersion.cmake
        DESTINATION ${PH_CMAKE_PACKAGE_DIR} COMPONENT dev)

# ph_install_unit(<template> <installed name> <component>): a unit (or a drop-in, named <unit>.d/<file>) filled
# in when it is installed, not when the build is configured: what it names (the installed programs and
# documents) lies under the prefix installed into, which `cmake --install --prefix` chooses after configuring.
function(ph_install_unit template name component)
  install(CODE "
    set(PH_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/systemd/${template}\")
    set(PH_UNIT_NAME \"${name}\")
    set(PH_UNIT_STAGING_DIR \"${PROJECT_BINARY_DIR}/packaging/systemd/install\")
    set(HELPER_MACH_SERVICE_NAME \"${HELPER_MACH_SERVICE_NAME}\")
    set(PH_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(PH_DOC_DIR \"${PH_DOC_DIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_systemd_units.cmake\")
  " COMPONENT ${component})
endfunction()

# The helper service's socket and service: the runtime's, enabled by nobody but the package of the service
# that runs behind them. The reference service is one such: its drop-in names the program.
ph_install_unit(helper-service.socket.in ${HELPER_MACH_SERVICE_NAME}.socket runtime)
ph_install_unit(helper-service.service.in ${HELPER_MACH_SERVICE_NAME}.service runtime)
ph_install_unit(reference-service.conf.in ${HELPER_MACH_SERVICE_NAME}.service.d/10-reference-service.conf
                reference-service)

# Documentation, in the folder Debian gives a package: the copyright file, the changelog (compressed as
# Debian expects: gzip -9, no name or time stamp, so that two builds give the same bytes) and the design notes,
# which the units' Documentation= lines name.
find_program(PH_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${PH_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(ph_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${PH_DOC_DIR} COMPONENT runtime)
file(GLOB PH_DESIGN_NOTES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PH_DESIGN_NOTES} DESTINATION ${PH_DOC_DIR}/design COMPONENT runtime)
