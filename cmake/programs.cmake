# The program, built once per channel from the same sources.
add_executable(quorvane-charting-demo ${CMAKE_SOURCE_DIR}/src/main.cpp)
set_target_properties(quorvane-charting-demo PROPERTIES OUTPUT_NAME "quorvane-charting-demo.exe")
target_link_libraries(quorvane-charting-demo PRIVATE qv_lib)
