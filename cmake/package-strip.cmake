# Run by CPack on the staged files before it makes the .deb
# (CPACK_PRE_BUILD_SCRIPTS, package.cmake): the programs and object modules
# stripped as Debian's packages strip theirs (dh_strip), the programs' debug
# information kept apart in <package>-dbgsym_<version>_<arch>.ddeb beside the
# .deb, under /usr/lib/debug/.build-id/ where gdb finds it by the program's
# build ID. The object modules, like Debian's static libraries, lose their
# debug information and keep their symbols (a program links them).
set(prefix "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(dbgsym_name "${CPACK_PACKAGE_NAME}-dbgsym")
set(dbgsym "${CPACK_TOPLEVEL_DIRECTORY}/${dbgsym_name}")
set(ddeb "${CPACK_PACKAGE_DIRECTORY}/${dbgsym_name}_${CPACK_PACKAGE_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.ddeb")
file(REMOVE_RECURSE "${dbgsym}" "${ddeb}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "package-strip: ${command}: ${status} ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(GLOB programs "${prefix}/bin/*")
set(build_ids "")
foreach(program IN LISTS programs)
  run(${CPACK_ROBOT_READELF} -n "${program}")
  if(NOT out MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "package-strip: ${program} has no build ID")
  endif()
  list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  set(debug_file "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(debug_dir "${dbgsym}/${debug_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${debug_dir}")
  run(${CPACK_ROBOT_OBJCOPY} --only-keep-debug --compress-debug-sections "${program}"
      "${dbgsym}/${debug_file}")
  file(CHMOD "${dbgsym}/${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run(${CPACK_ROBOT_STRIP} --remove-section=.comment --remove-section=.note "${program}")
  run(${CPACK_ROBOT_OBJCOPY} "--add-gnu-debuglink=${dbgsym}/${debug_file}" "${program}")
endforeach()

file(GLOB objects "${prefix}/obj/*.o")
foreach(object IN LISTS objects)
  run(${CPACK_ROBOT_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
      "${object}")
endforeach()

list(REMOVE_DUPLICATES build_ids)  # programs built alike share one
list(JOIN build_ids " " build_ids)
file(WRITE "${dbgsym}/DEBIAN/control"
  "Package: ${dbgsym_name}\n"
  "Version: ${CPACK_PACKAGE_VERSION}\n"
  "Auto-Built-Package: debug-symbols\n"
  "Architecture: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\n"
  "Maintainer: ${CPACK_PACKAGE_CONTACT}\n"
  "Priority: optional\n"
  "Section: debug\n"
  "Depends: ${CPACK_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})\n"
  "Description: debug symbols for ${CPACK_PACKAGE_NAME}\n"
  "Build-Ids: ${build_ids}\n")
run(dpkg-deb --root-owner-group --build "${dbgsym}" "${ddeb}")
message(STATUS "package-strip: ${ddeb} generated.")
