# Only the programs that measure pictures may need OpenCV's libraries: any
# other program must start on a robot that has none. Run with -DBIN_DIR=...
set(measure_pictures robot_mission ball_finder_bench ball_detect_bench)
# The simulator's own tools never go on the robot (robot-sim renders the
# camera's pictures; campaign-report draws with the simulated world, whose
# camera pulls OpenCV in wherever the linker keeps it, as in the sanitizer
# build).
set(simulator_tools robot-sim sim-camera campaign-report)
file(GLOB programs ${BIN_DIR}/*)
set(faults "")
foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  list(FIND simulator_tools ${name} tool)
  if(NOT tool EQUAL -1)
    continue()
  endif()
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(APPEND faults "${name}: readelf failed\n")
    continue()
  endif()
  string(FIND "${dynamic}" "[libopencv_" at)
  list(FIND measure_pictures ${name} measures)
  if(measures EQUAL -1 AND NOT at EQUAL -1)
    string(APPEND faults "${name} needs OpenCV but measures no pictures\n")
  elseif(NOT measures EQUAL -1 AND NOT name STREQUAL robot_mission AND at EQUAL -1)
    string(APPEND faults "${name} measures pictures but does not link OpenCV\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
