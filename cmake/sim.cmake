# The simulated Windows machine beside the executables: sim/machine.json and the
# stand-in tools in build/bin/sim, the simulated Windows folder in
# build/bin/sim/windows. The default machine is copied when the committed file
# changes; a machine a run changed keeps its changes until then.
set(QV_SIM_DIR ${QV_BIN_DIR}/sim)
set(QV_SIM_STAMP ${CMAKE_BINARY_DIR}/sim.stamp)
add_custom_command(
  OUTPUT ${QV_SIM_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_SIM_DIR}/windows/System32 ${QV_SIM_DIR}/volumes/e
          ${QV_SIM_DIR}/state
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/sim/machine.json ${QV_SIM_DIR}/machine.json
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_SIM_STAMP}
  DEPENDS ${CMAKE_SOURCE_DIR}/sim/machine.json
  COMMENT "Copying the simulated machine"
  VERBATIM)
add_custom_target(qv_sim ALL DEPENDS ${QV_SIM_STAMP})

# explorer.exe lives in the Windows folder itself, as on Windows.
add_executable(qv-sim-explorer ${CMAKE_SOURCE_DIR}/sim/standins/explorer.cpp)
set_target_properties(qv-sim-explorer PROPERTIES OUTPUT_NAME "explorer.exe"
                      RUNTIME_OUTPUT_DIRECTORY ${QV_SIM_DIR}/windows)
target_link_libraries(qv-sim-explorer PRIVATE qv_lib)
add_dependencies(qv-sim-explorer qv_sim)

# powershell.exe where the program finds it: System32\WindowsPowerShell\v1.0.
add_executable(qv-sim-powershell ${CMAKE_SOURCE_DIR}/sim/standins/powershell.cpp
               ${CMAKE_SOURCE_DIR}/sim/standins/powershell_connection.cpp)
set_target_properties(qv-sim-powershell PROPERTIES OUTPUT_NAME "powershell.exe"
                      RUNTIME_OUTPUT_DIRECTORY ${QV_SIM_DIR}/windows/System32/WindowsPowerShell/v1.0)
target_link_libraries(qv-sim-powershell PRIVATE qv_lib)
add_dependencies(qv-sim-powershell qv_sim)

# adb.exe where the tablet installer finds it in the installation's resources:
# android-installer/platform-tools beside the executables.
add_executable(qv-sim-adb ${CMAKE_SOURCE_DIR}/sim/standins/adb.cpp)
set_target_properties(qv-sim-adb PROPERTIES OUTPUT_NAME "adb.exe"
                      RUNTIME_OUTPUT_DIRECTORY ${QV_BIN_DIR}/android-installer/platform-tools)
target_link_libraries(qv-sim-adb PRIVATE qv_lib)
add_dependencies(qv-sim-adb qv_sim)

# The loader of held Windows images (installers) in System32.
add_executable(qv-sim-image-runner ${CMAKE_SOURCE_DIR}/sim/standins/image_runner.cpp)
set_target_properties(qv-sim-image-runner PROPERTIES OUTPUT_NAME "qv-image-runner"
                      RUNTIME_OUTPUT_DIRECTORY ${QV_SIM_DIR}/windows/System32)
target_link_libraries(qv-sim-image-runner PRIVATE qv_lib)
add_dependencies(qv-sim-image-runner qv_sim)
