# Installs the npm packages that the VS Code folder's lockfile names into DEST/node_modules,
# unless the install there was made from the same lockfile, so that a second run needs no
# network.   cmake -DSOURCE=<editors/vscode> -DDEST=<folder> -P npm_install.cmake
file(SHA256 ${SOURCE}/package-lock.json lock_hash)
set(stamp ${DEST}/node_modules/.vimbo-lockfile-sha256)
if(EXISTS ${stamp})
  file(READ ${stamp} installed_hash)
  if(installed_hash STREQUAL lock_hash)
    message(STATUS "npm packages already installed from this lockfile in ${DEST}")
    return()
  endif()
endif()

find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "npm is missing: run scripts/bootstrap")
endif()
file(MAKE_DIRECTORY ${DEST})
file(COPY_FILE ${SOURCE}/package.json ${DEST}/package.json)
file(COPY_FILE ${SOURCE}/package-lock.json ${DEST}/package-lock.json)
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts
                WORKING_DIRECTORY ${DEST} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DEST} (${result})")
endif()
file(WRITE ${stamp} ${lock_hash})
