# Whole runs of the real receiver against the scripted sender, through the
# preliminary measurements, both phases and the final selection. Each runs
# in a network namespace of its own (netns_run.sh); without root they run
# one at a time on the host loopback. A script's first line may carry
# "# timeout: N" (seconds, default 240). Each run's log is also drawn by the
# plotter and the picture checked against the log.
file(GLOB PHASE_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/phases/*.sh)
list(FILTER PHASE_SCENARIOS EXCLUDE REGEX "/lib\\.sh$")
foreach(scenario ${PHASE_SCENARIOS})
  get_filename_component(name ${scenario} NAME_WE)
  file(STRINGS ${scenario} timeout_line REGEX "^# timeout: [0-9]+" LIMIT_COUNT 1)
  set(timeout 240)
  if(timeout_line)
    string(REGEX REPLACE "^# timeout: ([0-9]+).*" "\\1" timeout "${timeout_line}")
  endif()
  add_test(NAME phases.${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns_run.sh /bin/bash ${scenario}
                   $<TARGET_FILE:vantorel_peer> $<TARGET_FILE:vantorel_rcv> $<TARGET_FILE:vantorel_snd>
                   ${CMAKE_CURRENT_BINARY_DIR}/phases.${name} $<TARGET_FILE:vantorel_plot>)
  # The paced sender spins near each departure: give it a core of its own
  # beside the receiver, so parallel tests do not blur the dispersion.
  set_tests_properties(phases.${name} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77 PROCESSORS 2)
endforeach()
