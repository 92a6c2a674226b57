# add_program(<deliverable> <mission|legacy> <sources...> [LIBS <libs...>])
# A program lands at build/bin/<deliverable>. The programs of the older
# generation are listed in the global property LEGACY_PROGRAMS (the simulator
# wires their wheels as they expect).
function(add_program name generation)
  if(generation STREQUAL "legacy")
    set_property(GLOBAL APPEND PROPERTY LEGACY_PROGRAMS ${name})
  endif()
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${generation} ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# add_object_module(<deliverable> <sources...> [LIBS <libs for include paths...>])
# An object module lands at build/obj/<deliverable>.o; a module built from
# several sources is joined into one object by a relocatable link.
function(add_object_module name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${P_UNPARSED_ARGUMENTS})
  target_include_directories(${name}_objects PRIVATE ${CMAKE_SOURCE_DIR})
  if(P_LIBS)
    target_link_libraries(${name}_objects PRIVATE ${P_LIBS})
  endif()
  add_custom_command(
    OUTPUT ${OBJ_DIR}/${name}.o
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OBJ_DIR}
    COMMAND ${CMAKE_LINKER} -r -o ${OBJ_DIR}/${name}.o $<TARGET_OBJECTS:${name}_objects>
    DEPENDS $<TARGET_OBJECTS:${name}_objects>
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${OBJ_DIR}/${name}.o)
  install(FILES ${OBJ_DIR}/${name}.o DESTINATION obj)
endfunction()

# link_object_module(<target> <deliverable>)
# Links a built object module into a program or test, as a program that uses
# the deliverable would.
function(link_object_module target name)
  set(object ${OBJ_DIR}/${name}.o)
  target_sources(${target} PRIVATE ${object})
  set_source_files_properties(${object} TARGET_DIRECTORY ${target}
    PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_dependencies(${target} ${name})
endfunction()
