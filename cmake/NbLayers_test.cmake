# The layer check on a small graph: links down pass, links up, sideways or to an unplaced
# library are reported, and targets that are not ours are skipped.
#   cmake -P cmake/NbLayers_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/NbLayers.cmake)

set(layers low middle high)
set(failures)

# expect(<library> <links> <number of messages> <text the first message holds>)
function(expect library links count text)
  nb_layer_violations(messages LAYERS ${layers} LIBRARY ${library} LINKS ${links})
  list(LENGTH messages got)
  set(first "")
  if(got GREATER 0)
    list(GET messages 0 first)
  endif()
  string(FIND "${first}" "${text}" at)
  if(NOT got EQUAL count OR at EQUAL -1)
    set(failures ${failures} "${library} -> ${links}: ${got} message(s) '${messages}'" PARENT_SCOPE)
  endif()
endfunction()

expect(high "middle;low;OpenSSL::Crypto" 0 "")
expect(low "" 0 "")
expect(middle "low;high" 1 "library middle links high")
expect(middle "middle" 1 "library middle links middle")
expect(low "middle;high" 2 "library low links middle")
expect(stray "low" 1 "library stray has no layer")

# The real list names every library once.
set(seen)
foreach(library IN LISTS NB_LAYERS)
  if(library IN_LIST seen)
    list(APPEND failures "${library} is listed twice in NB_LAYERS")
  endif()
  list(APPEND seen ${library})
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "layer check:\n  ${text}")
endif()
message(STATUS "layer check: all cases pass")
