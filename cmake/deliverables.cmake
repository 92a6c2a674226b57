# add_program(<deliverable> <mission|legacy> <sources...> [WAITS_FOR_HEADING]
#             [LIBS <libs...>])
# A program lands at build/bin/<deliverable>. WAITS_FOR_HEADING: it waits for
# a heading other than 0 before it drives.
function(add_program name generation)
  cmake_parse_arguments(P "WAITS_FOR_HEADING" "" "LIBS" ${ARGN})
  describe_program(${name} ${generation} ${P_WAITS_FOR_HEADING})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${generation} ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# describe_program(<name> <mission|legacy> <waits for a heading: TRUE|FALSE>)
# What robot-sim knows of a program besides its file: the generation, whose
# wiring of the wheels it expects, and whether it waits for a heading other
# than 0 (sim/runner/find_program.h). add_program describes the programs; a
# test program robot-sim runs by name describes itself.
function(describe_program name generation waits)
  if(generation STREQUAL "legacy")
    set(legacy true)
  else()
    set(legacy false)
  endif()
  if(waits)
    set(waits true)
  else()
    set(waits false)
  endif()
  set_property(GLOBAL APPEND PROPERTY DESCRIBED_PROGRAMS "{\"${name}\", ${legacy}, ${waits}}")
endfunction()

# write_program_table(<header>)
# The described programs as a table for find_program; called once every
# program has been described.
function(write_program_table header)
  get_property(rows GLOBAL PROPERTY DESCRIBED_PROGRAMS)
  list(SORT rows)
  list(JOIN rows ",\n    " rows)
  file(CONFIGURE OUTPUT ${header} CONTENT "// Made from the build's describe_program calls (cmake/deliverables.cmake).
#pragma once

namespace sim::build {

struct DescribedProgram {
  const char* name;
  bool legacy;             // links the older generation, whose wiring it expects
  bool waits_for_heading;  // waits for a heading other than 0 before it drives
};

inline constexpr DescribedProgram kPrograms[] = {
    @rows@,
};

}  // namespace sim::build
" @ONLY)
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
