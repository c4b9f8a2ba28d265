# Run by `cmake --install` (see ph_install_unit in install.cmake) for one unit or drop-in, with PH_UNIT_TEMPLATE,
# PH_UNIT_NAME, PH_UNIT_STAGING_DIR, HELPER_MACH_SERVICE_NAME, PH_BINDIR and PH_DOC_DIR set.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # Where this release's systemd and its packages keep packaged units.
  set(ph_unit_dir "/lib/systemd/system")
else()
  set(ph_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(PH_INSTALLED_RECORDER "${CMAKE_INSTALL_PREFIX}/${PH_BINDIR}/helper-service-recorder")
set(PH_INSTALLED_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${PH_DOC_DIR}")
set(ph_unit "${PH_UNIT_STAGING_DIR}/${CMAKE_INSTALL_PREFIX}/${PH_UNIT_NAME}")
configure_file(${PH_UNIT_TEMPLATE} ${ph_unit} @ONLY)
get_filename_component(ph_unit_subdir ${PH_UNIT_NAME} DIRECTORY)
# file(INSTALL) puts DESTDIR in front of the destination itself.
file(INSTALL ${ph_unit} DESTINATION "${ph_unit_dir}/${ph_unit_subdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
