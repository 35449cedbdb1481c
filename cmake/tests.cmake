# Benchmarks (Google Benchmark): one executable per tests/bench/*_bench.cpp,
# run by scripts/bench (not part of ctest). The target qv_bench builds them and
# what the web benchmarks start (the programs, qv-invoke, the simulated machine).
add_custom_target(qv_bench)
if(benchmark_FOUND)
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/bench/*_bench.cpp)
  foreach(source ${bench_sources})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE qv_lib benchmark::benchmark)
    target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_dependencies(qv_bench ${name})
  endforeach()
endif()
# The floors that are programs of their own (tests/bench/floors/), and the
# driver that watches the program's start (tests/bench/tools/).
if(GTKHOST_FOUND)
  add_executable(qv-start-probe ${CMAKE_SOURCE_DIR}/tests/bench/tools/qv_start_probe.cpp
                                ${CMAKE_SOURCE_DIR}/src/channels/demo_channel.cpp)
  target_link_libraries(qv-start-probe PRIVATE qv_lib qv_gtk_host qv_client_files)
  add_dependencies(qv_bench qv-start-probe)
  add_executable(qv-bare-webview ${CMAKE_SOURCE_DIR}/tests/bench/floors/qv_bare_webview.c)
  set_target_properties(qv-bare-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(qv-bare-webview PRIVATE PkgConfig::GTKHOST)
  add_dependencies(qv_bench qv-bare-webview)
endif()
# What a program started from the build folder needs beside it: the programs themselves (the
# storage probe starts the program's own executable), the stand-in hub and resources, the
# simulated machine and its stand-in tools. The browser tests start these; the target qv_programs
# builds them without the test executables.
add_custom_target(qv_programs)
foreach(target qv-invoke qv-x-close qv-x-windows qv-x-keys qv-x-tray quorvane-charting-demo quorvane-charting-headquarters qv-demo-e2e qv_sim
               qv_resources qv-sim-explorer qv-sim-powershell qv-sim-adb qv-sim-image-runner)
  if(TARGET ${target})
    add_dependencies(qv_programs ${target})
  endif()
endforeach()
add_dependencies(qv_bench qv_programs)

# The GTK host's own tests (what only it draws: the right-click menu, the file
# chooser; the tray icon's notification area) link the host; they start their own virtual display.
if(TARGET unit_gtk_host_tests)
  # Xlib too: a test stands in for a desktop's notification area.
  target_link_libraries(unit_gtk_host_tests PRIVATE qv_gtk_host X11::X11)
endif()

# The demo program's tests give its display a notification area for the tray.
if(TARGET e2e_app_tests AND TARGET qv-x-tray)
  add_dependencies(e2e_app_tests qv-x-tray)
endif()

# Tests and benchmarks that read the embedded client files.
foreach(target unit_app_tests unit_config_tests integration_app_tests embedded_files_bench)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE qv_client_files)
  endif()
endforeach()

# The embedded web client in Chromium against the real program (qv-invoke, free ports) and its
# stand-in hub: web/tests/e2e, run with node's test runner and playwright-core. Always registered:
# without node, Chromium or playwright-core (scripts/setup installs them) the test fails.
find_program(QV_NODE_EXECUTABLE node)
if(NOT QV_NODE_EXECUTABLE)
  set(QV_NODE_EXECUTABLE node)
endif()
add_test(NAME e2e_web_program
  COMMAND ${QV_NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/web/tests/e2e/
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(e2e_web_program PROPERTIES LABELS e2e TIMEOUT 3600 ENVIRONMENT "QV_INVOKE=$<TARGET_FILE:qv-invoke>")

# The program users run, in its own window (WebKitGTK under Xvfb), driven through the engine's
# WebDriver (WebKitWebDriver, webkit2gtk-driver): web/tests/engine with node's test runner. Always
# registered: without Xvfb or the driver (scripts/setup installs them) the test fails.
# The two suites' time limits only stop a run that hangs: every wait inside them grows with the
# machine's load, and the walk of every page alone takes minutes on a loaded machine (at load 80
# to 90, beside a second run of every test, each suite ran past 1,800 s without a hang).
add_test(NAME e2e_real_window
  COMMAND ${QV_NODE_EXECUTABLE} --test --test-timeout=1500000 ${CMAKE_SOURCE_DIR}/web/tests/engine/
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(e2e_real_window PROPERTIES LABELS e2e TIMEOUT 3600
  ENVIRONMENT "QV_PROGRAM=$<TARGET_FILE:quorvane-charting-demo>")

# The scripts' own behaviour: scripts/setup on stand-in tools, what scripts/bench keeps of a failed
# benchmark; tests/scripts with node's test runner.
add_test(NAME scripts_tests
  COMMAND ${QV_NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/tests/scripts/
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(scripts_tests PROPERTIES LABELS unit TIMEOUT 600)

# Storage tests run the PowerShell stand-in of the simulated machine and the
# program (qv-invoke with its installed resources).
foreach(target integration_storage_tests)
  if(TARGET ${target})
    add_dependencies(${target} qv-sim-powershell qv-invoke qv_resources)
  endif()
endforeach()

# The tablet installer's tests run the stand-in adb and explorer.exe and the program.
foreach(target integration_android_tests)
  if(TARGET ${target})
    add_dependencies(${target} qv-sim-adb qv-sim-explorer qv-invoke qv_resources)
  endif()
endforeach()

# The layer check (scripts/check-layers, table cmake/layers.txt): src/ keeps the
# table; of the two fixture trees one keeps it and one breaks it in each way the
# check refuses, so the check can neither pass everything nor fail everything.
set(QV_LAYER_CHECK ${CMAKE_SOURCE_DIR}/scripts/check-layers)
set(QV_LAYER_TABLE ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
set(QV_LAYER_FIXTURES ${CMAKE_SOURCE_DIR}/tests/fixtures/layers)
add_test(NAME layers_src COMMAND ${QV_LAYER_CHECK} ${CMAKE_SOURCE_DIR}/src ${QV_LAYER_TABLE})
add_test(NAME layers_fixture_allowed
  COMMAND ${QV_LAYER_CHECK} ${QV_LAYER_FIXTURES}/allowed ${QV_LAYER_TABLE})
add_test(NAME layers_fixture_refused
  COMMAND ${CMAKE_COMMAND} -DCHECK=${QV_LAYER_CHECK} -DROOT=${QV_LAYER_FIXTURES}/refused
          -DTABLE=${QV_LAYER_TABLE}
          "-DEXPECTED=common/text.h:5: common includes \"gadgets/widget.h\" from folder \"gadgets\", which is not in the layer table$<SEMICOLON>gadgets/widget.h:1: folder \"gadgets\" is not in the layer table$<SEMICOLON>platform/clock.cpp:4: upward include: platform includes \"storage/clinic_storage.h\", but storage sits above platform"
          -P ${CMAKE_SOURCE_DIR}/cmake/expect_layer_refusals.cmake)
set_tests_properties(layers_src layers_fixture_allowed layers_fixture_refused PROPERTIES LABELS unit)

# The install IPC's process tests talk to this peer over its standard streams.
add_executable(qv-install-ipc-peer ${CMAKE_SOURCE_DIR}/tests/integration/install/install_ipc_peer.cpp)
target_link_libraries(qv-install-ipc-peer PRIVATE qv_lib)
target_include_directories(qv-install-ipc-peer PRIVATE ${CMAKE_SOURCE_DIR}/tests)
if(TARGET integration_install_tests)
  # The release install's tests also run the machine's image runner and the
  # program through qv-invoke.
  add_dependencies(integration_install_tests qv-install-ipc-peer qv-sim-image-runner qv-invoke)
endif()
