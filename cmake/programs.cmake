# The program, built once per channel from the same sources: each executable
# links its channel's file (the configured identifier and its client files).

# --- the web client, built from web/ when its sources change ---
option(QV_BUILD_WEB_CLIENT "Build the web client (npm) as part of the C++ build" ON)
set(QV_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(QV_WEB_STAMP ${CMAKE_BINARY_DIR}/web-client.stamp)
find_program(QV_NPM npm)
if(QV_BUILD_WEB_CLIENT AND QV_NPM)
  file(GLOB_RECURSE QV_WEB_SOURCES CONFIGURE_DEPENDS
       ${QV_WEB_DIR}/src/* ${QV_WEB_DIR}/public/* ${QV_WEB_DIR}/scripts/*)
  list(APPEND QV_WEB_SOURCES ${QV_WEB_DIR}/index.html ${QV_WEB_DIR}/package.json
       ${QV_WEB_DIR}/package-lock.json ${QV_WEB_DIR}/vite.config.ts ${QV_WEB_DIR}/tsconfig.json)
  add_custom_command(
    OUTPUT ${QV_WEB_STAMP}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${QV_WEB_DIR} -DSTAMP=${QV_WEB_STAMP} -DNPM=${QV_NPM}
            -P ${CMAKE_SOURCE_DIR}/cmake/build_web_client.cmake
    DEPENDS ${QV_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/build_web_client.cmake
    COMMENT "Building the web client (web/dist/client, web/dist/client-headquarters)"
    USES_TERMINAL
    VERBATIM)
else()
  # Without npm the build embeds what web/dist holds; the embedding step fails
  # with a clear message when it is missing.
  if(QV_BUILD_WEB_CLIENT)
    message(WARNING "npm not found: embedding the existing web/dist without rebuilding it")
  endif()
  add_custom_command(OUTPUT ${QV_WEB_STAMP} COMMAND ${CMAKE_COMMAND} -E touch ${QV_WEB_STAMP}
                     VERBATIM)
endif()
add_custom_target(qv_web_client DEPENDS ${QV_WEB_STAMP})

# --- the embedded file tables: one per client variant ---
add_executable(embed_client_files ${CMAKE_SOURCE_DIR}/cmake/embed_client_files.cpp)
target_include_directories(embed_client_files PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(embed_client_files PRIVATE PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)
set_target_properties(embed_client_files PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(QV_CLIENT_FILE_SOURCES)
foreach(variant_dist demo:client headquarters:client-headquarters)
  string(REPLACE ":" ";" pair ${variant_dist})
  list(GET pair 0 variant)
  list(GET pair 1 dist)
  set(out_cpp ${CMAKE_BINARY_DIR}/generated/client_files_${variant}.cpp)
  set(out_bin ${CMAKE_BINARY_DIR}/generated/client_files_${variant}.bin)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_bin}
    COMMAND embed_client_files ${QV_WEB_DIR}/dist/${dist} ${variant} ${out_cpp} ${out_bin}
    DEPENDS embed_client_files ${QV_WEB_STAMP}
    COMMENT "Compressing web/dist/${dist} into the ${variant} file table"
    VERBATIM)
  list(APPEND QV_CLIENT_FILE_SOURCES ${out_cpp})
endforeach()
add_library(qv_client_files STATIC ${QV_CLIENT_FILE_SOURCES})
target_include_directories(qv_client_files PUBLIC ${CMAKE_SOURCE_DIR}/src)

# --- the two executables ---
foreach(channel demo headquarters)
  set(target quorvane-charting-${channel})
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main.cpp
                           ${CMAKE_SOURCE_DIR}/src/channels/${channel}_channel.cpp)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${target}.exe")
  # The desktop host's library, when this build has it (defined after this file).
  target_link_libraries(${target} PRIVATE qv_lib qv_client_files
                        $<TARGET_NAME_IF_EXISTS:qv_gtk_host>)
endforeach()

