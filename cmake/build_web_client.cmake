# Script mode (cmake -P): builds the web client in WEB_DIR and touches STAMP.
# Installs the npm dependencies first when node_modules is missing or older
# than the lock file. A node_modules that is a link to another checkout's
# installation is that checkout's to keep: "npm ci" would empty it through the
# link, so it is left alone.
if(NOT WEB_DIR OR NOT STAMP OR NOT NPM)
  message(FATAL_ERROR "build_web_client.cmake needs WEB_DIR, STAMP and NPM")
endif()
set(lock ${WEB_DIR}/package-lock.json)
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(IS_SYMLINK ${WEB_DIR}/node_modules)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "${WEB_DIR}/node_modules links to a folder without an installation")
  endif()
elseif(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci in ${WEB_DIR} failed (${result})")
  endif()
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the web client failed (${result}); see the output above")
endif()
file(TOUCH ${STAMP})
