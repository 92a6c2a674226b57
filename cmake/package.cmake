# The robot's Debian package (make package): the programs, the object modules
# and the headers a program built on them includes, under one prefix, with
# the runtime libraries they link declared as Debian 12 i386 packages.
foreach(dir common motor motion sensing i2c heading vision navigation behaviours legacy console)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} DESTINATION include FILES_MATCHING PATTERN "*.h")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME robot-control)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "robot team <robot@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "control programs and object modules for the two-wheeled patrol robot")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/robot-control)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link (readelf -d), by the packages that ship
# them in Debian 12; the versions are those the build links against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libgcc-s1 (>= 12), libstdc++6 (>= 12), libopencv-core406 (>= 4.6.0), libopencv-imgproc406 (>= 4.6.0), libopencv-imgcodecs406 (>= 4.6.0)")
# Stripped as Debian strips, the debug information in a -dbgsym package
# beside it (package-strip.cmake), with the build's own binary tools.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-strip.cmake)
set(CPACK_ROBOT_STRIP ${CMAKE_STRIP})
set(CPACK_ROBOT_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_ROBOT_READELF ${CMAKE_READELF})
include(CPack)
