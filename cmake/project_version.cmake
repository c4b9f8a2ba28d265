# The project's version as a generated header, ${PROJECT_BINARY_DIR}/generated/project_version.h, for every
# program's --version. Programs link the `project_version` target and include "project_version.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/project_version.h.in ${PROJECT_BINARY_DIR}/generated/project_version.h
               @ONLY)
add_library(project_version INTERFACE)
target_include_directories(project_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
