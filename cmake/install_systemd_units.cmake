# Run by `cmake --install` (see install.cmake), with PH_UNIT_SOURCES, PH_UNIT_BINARY_DIR, HELPER_MACH_SERVICE_NAME
# and PH_BINDIR set. Templates are filled in here, at install time, because what they name (the installed
# reference service) depends on the prefix installed into, which the package build chooses after configuring.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # Where this release's systemd and its packages keep packaged units.
  set(ph_unit_dir "/lib/systemd/system")
else()
  set(ph_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(PH_INSTALLED_RECORDER "${CMAKE_INSTALL_PREFIX}/${PH_BINDIR}/helper-service-recorder")
foreach(source ${PH_UNIT_SOURCES})
  get_filename_component(name ${source} NAME)
  if(name MATCHES "^helper-service\\.(service|socket)\\.in$")
    set(unit ${PH_UNIT_BINARY_DIR}/install/${HELPER_MACH_SERVICE_NAME}.${CMAKE_MATCH_1})
    configure_file(${source} ${unit} @ONLY)
  elseif(name MATCHES "\\.in$")
    get_filename_component(base ${name} NAME_WLE)
    set(unit ${PH_UNIT_BINARY_DIR}/install/${base})
    configure_file(${source} ${unit} @ONLY)
  else()
    set(unit ${source})
  endif()
  # file(INSTALL) puts DESTDIR in front of the destination itself.
  file(INSTALL ${unit} DESTINATION "${ph_unit_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
