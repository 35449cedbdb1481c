# Runs the layer check over a tree that breaks the layer table and passes only
# when the check fails (exit status 1) naming every expected refusal and no
# other: FILE:LINE and both folders of each line in EXPECTED (a list).
#   cmake -DCHECK=<check-layers> -DROOT=<tree> -DTABLE=<layers.txt>
#         -DEXPECTED=<line;line;...> -P expect_layer_refusals.cmake
execute_process(COMMAND ${CHECK} ${ROOT} ${TABLE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(APPEND out "${err}")
message("${out}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the layer check ended with ${status}, not 1")
endif()
list(LENGTH EXPECTED count)
foreach(line IN LISTS EXPECTED)
  string(FIND "${out}" "${ROOT}/${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing refusal: ${ROOT}/${line}")
  endif()
endforeach()
string(FIND "${out}" "layer check: ${count} include(s) against" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the layer check did not count exactly ${count} refusals")
endif()
