# The installation's resources folder beside the executables: the repository's resources/
# copied into the bin folder, and the stand-in hub service's modules copied beside each of its
# start-script folders (the start scripts load them from "standin/"), each with the npm packages
# the modules import ("standin/node_modules", where Node resolves them from there). The
# packages are installed in hub/ at build time when they are missing, so configuring needs none.
set(QV_STANDIN_SOURCES ${CMAKE_SOURCE_DIR}/hub/src)
set(QV_STANDIN_PACKAGES ${CMAKE_SOURCE_DIR}/hub/node_modules)
file(GLOB_RECURSE QV_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/* ${QV_STANDIN_SOURCES}/*)
set(QV_RESOURCES_STAMP ${CMAKE_BINARY_DIR}/resources.stamp)
set(QV_STANDIN_FOLDERS ${QV_BIN_DIR}/paired-hub/scripts/standin ${QV_BIN_DIR}/resources/headquarters/scripts/standin)
set(QV_STANDIN_COPIES)
foreach(folder IN LISTS QV_STANDIN_FOLDERS)
  list(APPEND QV_STANDIN_COPIES
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_STANDIN_SOURCES} ${folder}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}/node_modules
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_STANDIN_PACKAGES}/ ${folder}/node_modules)
endforeach()
add_custom_command(
  OUTPUT ${QV_RESOURCES_STAMP}
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/hub -DNPM=${QV_NPM}
          -P ${CMAKE_SOURCE_DIR}/cmake/npm_install.cmake
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${QV_BIN_DIR}
  ${QV_STANDIN_COPIES}
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_RESOURCES_STAMP}
  DEPENDS ${QV_RESOURCE_FILES} ${CMAKE_SOURCE_DIR}/hub/package-lock.json
          ${CMAKE_SOURCE_DIR}/cmake/npm_install.cmake
  COMMENT "Copying the resources folder and the stand-in hub service"
  VERBATIM)
add_custom_target(qv_resources ALL DEPENDS ${QV_RESOURCES_STAMP})
