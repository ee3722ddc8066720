# Whole receiver runs through the path calibration against the scripted
# sender, each in a network namespace of its own (without root: one at a
# time on the host loopback).
# The peer's target is defined by a later fragment; generator expressions
# resolve it at generation time. A script's first line may carry
# "# timeout: N" (seconds, default 150).
set(CALIBRATION_DIR ${CMAKE_CURRENT_SOURCE_DIR}/calibration)
# Each run's log is also drawn by the plotter.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/peer.cmake AND
   EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/netns_run.sh)
  foreach(case through coalescence_estimate coalescence_insufficient)
    file(STRINGS ${CALIBRATION_DIR}/${case}.sh timeout_line REGEX "^# timeout: [0-9]+" LIMIT_COUNT 1)
    set(timeout 150)
    if(timeout_line)
      string(REGEX REPLACE "^# timeout: ([0-9]+).*" "\\1" timeout "${timeout_line}")
    endif()
    add_test(NAME calibration.${case}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns_run.sh /bin/bash
                     ${CALIBRATION_DIR}/${case}.sh
                     $<TARGET_FILE:vantorel_peer> $<TARGET_FILE:vantorel_rcv>
                     ${CMAKE_CURRENT_BINARY_DIR}/calibration.${case}
                     $<TARGET_FILE:vantorel_plot>)
    set_tests_properties(calibration.${case} PROPERTIES TIMEOUT ${timeout}
                         SKIP_RETURN_CODE 77)
  endforeach()
endif()
