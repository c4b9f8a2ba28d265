# The Debian package (`cpack -G DEB` in the build folder): everything `cmake --install` puts in place, under
# /usr, with the systemd units in /lib/systemd/system and maintainer scripts that enable and start the socket.
set(PH_PACKAGE_MAINTAINER "Device Agent Team <agent-team@norvane.example.org>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")

# Maintainer scripts, with the unit names filled in: every socket unit is enabled and started; the services
# are started by their sockets, and only stopped or restarted by the scripts.
set(PH_SOCKET_UNITS "")
set(PH_SERVICE_UNITS "")
foreach(unit ${PH_SYSTEMD_UNITS})
  get_filename_component(name ${unit} NAME)
  if(name MATCHES "\\.socket$")
    list(APPEND PH_SOCKET_UNITS ${name})
  else()
    list(APPEND PH_SERVICE_UNITS ${name})
  endif()
endforeach()
list(JOIN PH_SOCKET_UNITS " " PH_SOCKET_UNITS)
list(JOIN PH_SERVICE_UNITS " " PH_SERVICE_UNITS)
set(PH_MAINTAINER_SCRIPTS "")
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${PROJECT_BINARY_DIR}/packaging/debian/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
  list(APPEND PH_MAINTAINER_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/debian/${script})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME payload-helper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scheduled-task helper of the device-management agent")
# Debian shows the description's lines as they are: each under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "payload-helper hands a scheduled script task to the agent's privileged
helper service over a Unix-socket connection. The package also carries the
archive tool, the reference helper service and its systemd units, and the
agent's shared interprocess vocabulary (object model, keyed archives,
records, the helper protocol) as static libraries with headers, a CMake
package and pkg-config files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The units' destination is chosen at install time from the prefix (see cmake/install.cmake), so the package
# is staged through DESTDIR with the real prefix, never through a prefix inside the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PH_MAINTAINER_SCRIPTS})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
