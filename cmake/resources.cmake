# The installation's resources folder beside the executables: the repository's resources/
# copied into the bin folder, and the stand-in hub service's modules copied beside each of its
# start-script folders (the start scripts load them from "standin/").
set(QV_STANDIN_SOURCES ${CMAKE_SOURCE_DIR}/hub/src)
file(GLOB_RECURSE QV_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/* ${QV_STANDIN_SOURCES}/*)
set(QV_RESOURCES_STAMP ${CMAKE_BINARY_DIR}/resources.stamp)
add_custom_command(
  OUTPUT ${QV_RESOURCES_STAMP}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${QV_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_STANDIN_SOURCES} ${QV_BIN_DIR}/paired-hub/scripts/standin
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_STANDIN_SOURCES} ${QV_BIN_DIR}/resources/headquarters/scripts/standin
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_RESOURCES_STAMP}
  DEPENDS ${QV_RESOURCE_FILES}
  COMMENT "Copying the resources folder and the stand-in hub service"
  VERBATIM)
add_custom_target(qv_resources ALL DEPENDS ${QV_RESOURCES_STAMP})
