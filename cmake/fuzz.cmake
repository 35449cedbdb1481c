# One libFuzzer executable per tests/fuzz/<name>_fuzz.cpp, named fuzz_<name>,
# its seeds in tests/fuzz/corpus/<name>/; the target fuzz_targets builds them
# all. Only with the fuzz option (a clang build folder of its own).
if(fuzz)
  add_custom_target(fuzz_targets)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(source ${fuzz_sources})
    get_filename_component(name ${source} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${name})
    add_executable(fuzz_${name} ${source})
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # The demo hub and everything below it: every parser fuzzed lives there.
    target_link_libraries(fuzz_${name} PRIVATE qv_hub_runtime)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets fuzz_${name})
  endforeach()
endif()
