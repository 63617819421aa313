# tscpdef_export_entry_points(TARGET [FORWARDED])
# Links the default providers into an executable and exports their twenty plug-in entry
# points (tscpdef_exports.list) from it, so that another program can load them. The static
# link would drop objects nobody references, so each entry point is also marked undefined.
# FORWARDED: the executable defines the twenty itself (forwarding them to a module that holds
# the providers) and does not link them. Registers a test that the executable's dynamic
# symbols are exactly those twenty. TSCPDEF_ENTRY_POINTS holds their names.
set(TSCPDEF_EXPORTS_LIST "${CMAKE_CURRENT_LIST_DIR}/tscpdef_exports.list")
set(TSCPDEF_CHECK_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake")
file(STRINGS "${TSCPDEF_EXPORTS_LIST}" TSCPDEF_ENTRY_POINTS REGEX "^ *[a-z0-9_]+;")
list(TRANSFORM TSCPDEF_ENTRY_POINTS REPLACE "^ *([a-z0-9_]+);.*" "\\1")

function(tscpdef_export_entry_points target)
  if(NOT "FORWARDED" IN_LIST ARGN)
    target_link_libraries(${target} PRIVATE tscpdef)
  endif()
  foreach(name IN LISTS TSCPDEF_ENTRY_POINTS)
    target_link_options(${target} PRIVATE "LINKER:--undefined=${name}")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${TSCPDEF_EXPORTS_LIST}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${TSCPDEF_EXPORTS_LIST}")
  if(NB_BUILD_TESTS)
    find_program(TSCPDEF_NM nm REQUIRED)
    add_test(NAME ${target}_exports_provider_entry_points
             COMMAND ${CMAKE_COMMAND} -DNM=${TSCPDEF_NM} -DEXE=$<TARGET_FILE:${target}>
                     -DLIST=${TSCPDEF_EXPORTS_LIST} -P ${TSCPDEF_CHECK_EXPORTS})
  endif()
endfunction()
