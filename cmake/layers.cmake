# The per-folder libraries: qv_<folder> for each folder of the layer table. A
# folder without sources is an interface library, so the stack stays unbroken.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/layers.txt QV_LAYERS REGEX "^[a-z_]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/layers.txt)

# nlohmann-json is the heavy header nearly every source includes. Asio stays
# out: only the task runtime's source includes it (its header hides it), and a
# larger precompiled header costs every other source its load time. The lowest
# library builds it once; every other library reuses it.
set(QV_PRECOMPILED_HEADERS <nlohmann/json.hpp> <string> <vector> <expected>)

set(QV_LAYER_LIBRARIES)
set(QV_PCH_LIBRARY)
foreach(layer ${QV_LAYERS})
  # Each program compiles its own channel's file.
  if(layer STREQUAL "channels")
    continue()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  if(layer STREQUAL "framework")
    file(GLOB headless_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/framework/headless/*.cpp)
    list(APPEND sources ${headless_sources})
  endif()
  set(target qv_${layer})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${QV_LAYER_LIBRARIES})
    if(QV_PCH_LIBRARY)
      target_precompile_headers(${target} REUSE_FROM ${QV_PCH_LIBRARY})
    else()
      target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src
                                 ${CMAKE_BINARY_DIR}/generated)
      target_link_libraries(${target} PUBLIC nlohmann_json::nlohmann_json OpenSSL::SSL
                            OpenSSL::Crypto PkgConfig::BROTLI ICU::uc Threads::Threads)
      target_precompile_headers(${target} PRIVATE ${QV_PRECOMPILED_HEADERS})
      set(QV_PCH_LIBRARY ${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${QV_LAYER_LIBRARIES})
  endif()
  list(APPEND QV_LAYER_LIBRARIES ${target})
endforeach()

if(QV_GENERATED_SOURCES)
  target_sources(qv_app PRIVATE ${QV_GENERATED_SOURCES})
endif()

add_library(qv_lib INTERFACE)
target_link_libraries(qv_lib INTERFACE ${QV_LAYER_LIBRARIES})
target_precompile_headers(qv_lib INTERFACE ${QV_PRECOMPILED_HEADERS})
