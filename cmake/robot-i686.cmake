# The robot's computer: 32-bit x86 Linux. Debian's i686 cross compiler
# against the Debian 12 i386 root scripts/robot-root makes; the build's own
# programs (tests, test discovery) run through qemu-i386 with that root.
#
#   cmake -S . -B build-robot -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/robot-i686.cmake
#         [-DROBOT_ROOT=/path/to/root]
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

if(NOT ROBOT_ROOT)
  get_filename_component(ROBOT_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build-robot-root ABSOLUTE)
endif()
set(ROBOT_ROOT ${ROBOT_ROOT} CACHE PATH "the Debian i386 root the robot build uses")
# CMake's compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROBOT_ROOT)
if(NOT EXISTS ${ROBOT_ROOT}/usr/include/i386-linux-gnu)
  message(FATAL_ERROR "no i386 root at ${ROBOT_ROOT}: run scripts/robot-root")
endif()
set(CMAKE_SYSROOT ${ROBOT_ROOT})
set(CMAKE_FIND_ROOT_PATH ${ROBOT_ROOT})
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386} -L ${ROBOT_ROOT})
