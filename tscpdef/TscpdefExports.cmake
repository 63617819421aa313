# tscpdef_export_entry_points(TARGET)
# Links the default providers into an executable and exports their twenty plug-in entry
# points (tscpdef_exports.list) from it, so that another program can load them. The static
# link would drop objects nobody references, so each entry point is also marked undefined.
# Registers a test that the executable's dynamic symbols are exactly those twenty.
set(TSCPDEF_EXPORTS_LIST "${CMAKE_CURRENT_LIST_DIR}/tscpdef_exports.list")
set(TSCPDEF_CHECK_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake")

function(tscpdef_export_entry_points target)
  file(STRINGS "${TSCPDEF_EXPORTS_LIST}" lines REGEX "^ *[a-z0-9_]+;")
  target_link_libraries(${target} PRIVATE tscpdef)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^ *([a-z0-9_]+);.*" "\\1" name "${line}")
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
