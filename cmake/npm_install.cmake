# Installs the npm packages of a folder from its lock file when node_modules is
# missing or older than the lock file. Script mode (cmake -DDIR=... -DNPM=...
# -P npm_install.cmake) or include() for qv_npm_install. A node_modules that is
# a link to another checkout's installation is that checkout's to keep: "npm ci"
# would empty it through the link, so it is left alone.
function(qv_npm_install dir npm)
  set(lock ${dir}/package-lock.json)
  set(installed ${dir}/node_modules/.package-lock.json)
  if(IS_SYMLINK ${dir}/node_modules)
    if(NOT EXISTS ${installed})
      message(FATAL_ERROR "${dir}/node_modules links to a folder without an installation")
    endif()
  elseif(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
    if(NOT npm)
      message(FATAL_ERROR "${dir} needs its npm packages and npm was not found: run scripts/setup")
    endif()
    execute_process(COMMAND ${npm} ci --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY ${dir} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "npm ci in ${dir} failed (${result})")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DIR)
    message(FATAL_ERROR "npm_install.cmake needs DIR (and NPM)")
  endif()
  qv_npm_install(${DIR} "${NPM}")
endif()
