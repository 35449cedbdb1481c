# Script mode (cmake -P): builds the web client in WEB_DIR and touches STAMP,
# installing its npm packages first when they are missing or out of date.
if(NOT WEB_DIR OR NOT STAMP OR NOT NPM)
  message(FATAL_ERROR "build_web_client.cmake needs WEB_DIR, STAMP and NPM")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/npm_install.cmake)
qv_npm_install(${WEB_DIR} ${NPM})
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the web client failed (${result}); see the output above")
endif()
file(TOUCH ${STAMP})
