# cmake -DNM=nm -DEXE=<executable> -DLIST=<dynamic list> -P check_exports.cmake
# Fails unless the functions the executable defines in its dynamic symbol table are exactly
# the entry points of the dynamic list.
file(STRINGS "${LIST}" lines REGEX "^ *[a-z0-9_]+;")
set(expected "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^ *([a-z0-9_]+);.*" "\\1" name "${line}")
  list(APPEND expected "${name}")
endforeach()
list(SORT expected)
list(LENGTH expected expected_count)
if(NOT expected_count EQUAL 20)
  message(FATAL_ERROR "${LIST} lists ${expected_count} entry points, not 20")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${EXE}" OUTPUT_VARIABLE out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${EXE} failed (${rc})")
endif()
string(REPLACE "\n" ";" out_lines "${out}")
set(actual "")
foreach(line IN LISTS out_lines)
  # "<address> <type> <name>"; text symbols are T (global) or W (weak).
  if(line MATCHES "^[0-9a-fA-F]+ [TW] ([^ ]+)$")
    # Out-of-line copies of standard-library templates (std::string and the like) and of the
    # XML library's inline members that a shared library such as ICU or Xerces-C also refers
    # to (with their this-adjusting thunks) are exported by the linker itself, so that the
    # program and the library share one definition; they are not ours to list.
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^_ZN?K?St" AND NOT name MATCHES "^_Z(Th[n0-9]+_)?N?K?11xercesc_")
      list(APPEND actual "${name}")
    endif()
  endif()
endforeach()
list(SORT actual)
if(NOT actual STREQUAL expected)
  string(REPLACE ";" "\n  " actual_text "${actual}")
  message(FATAL_ERROR "${EXE} exports:\n  ${actual_text}\ninstead of the 20 entry points")
endif()
message(STATUS "${EXE}: the 20 provider entry points are exported")
