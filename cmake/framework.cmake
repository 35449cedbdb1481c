# The framework's GTK host (a library of its own, linked only into the program
# executables), the qv-invoke driver and the desktop smoke program.
if(GTKHOST_FOUND)
  file(GLOB QV_GTK_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/framework/gtk/*.cpp)
  add_library(qv_gtk_host STATIC ${QV_GTK_HOST_SOURCES})
  # A host of the framework layer: it links the framework and what lies below.
  target_link_libraries(qv_gtk_host PUBLIC qv_framework PkgConfig::GTKHOST)
  target_precompile_headers(qv_gtk_host PRIVATE ${QV_PRECOMPILED_HEADERS} <gtk/gtk.h>
                            <webkit2/webkit2.h>)
  if(TARGET quorvane-charting-demo)
    target_link_libraries(quorvane-charting-demo PRIVATE qv_gtk_host)
  endif()
  add_executable(qv-desktop-smoke ${CMAKE_SOURCE_DIR}/tests/e2e/desktop_smoke/qv_desktop_smoke.cpp)
  target_link_libraries(qv-desktop-smoke PRIVATE qv_gtk_host)
  add_executable(qv-demo-e2e ${CMAKE_SOURCE_DIR}/tests/e2e/app/qv_demo_e2e.cpp
                             ${CMAKE_SOURCE_DIR}/src/channels/demo_channel.cpp)
  target_link_libraries(qv-demo-e2e PRIVATE qv_lib qv_gtk_host qv_client_files)
endif()

add_executable(qv-invoke ${CMAKE_SOURCE_DIR}/tests/tools/qv-invoke/qv_invoke.cpp
                         ${CMAKE_SOURCE_DIR}/tests/tools/qv-invoke/test_commands.cpp
                         ${CMAKE_SOURCE_DIR}/tests/tools/qv-invoke/app_entry.cpp
                         ${CMAKE_SOURCE_DIR}/src/channels/demo_channel.cpp)
target_link_libraries(qv-invoke PRIVATE qv_lib qv_client_files)
target_include_directories(qv-invoke PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# The real-window tests' close button: a virtual display has no window manager to pass a click on
# a title bar's close button to the program, so this passes it.
find_package(X11)
if(X11_FOUND)
  add_executable(qv-x-close ${CMAKE_SOURCE_DIR}/tests/tools/x-close/qv_x_close.c)
  target_link_libraries(qv-x-close PRIVATE X11::X11)
  target_include_directories(qv-x-close PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
  # The windows on a virtual display, with their titles and places: what the program's dialogs show.
  add_executable(qv-x-windows ${CMAKE_SOURCE_DIR}/tests/tools/x-windows/qv_x_windows.c)
  target_link_libraries(qv-x-windows PRIVATE X11::X11)
  target_include_directories(qv-x-windows PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
  # Keys typed at machine speed and a click at once, as device input through the X test extension.
  if(X11_XTest_FOUND)
    add_executable(qv-x-keys ${CMAKE_SOURCE_DIR}/tests/tools/x-keys/qv_x_keys.c)
    target_link_libraries(qv-x-keys PRIVATE X11::X11 X11::Xtst)
    target_include_directories(qv-x-keys PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
  endif()
  # Where the program's tray icon goes on a virtual display: a notification area.
  add_executable(qv-x-tray ${CMAKE_SOURCE_DIR}/tests/tools/x-tray/qv_x_tray.cpp)
  target_link_libraries(qv-x-tray PRIVATE PkgConfig::GTKHOST X11::X11)
  target_include_directories(qv-x-tray PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()

