# Fault tests: the real programs while a peer is killed, the control
# connection is cut by a firewall, probes are lost, foreign datagrams
# flood the probe port, a third host forges trains, a hostile peer holds
# or floods the sender, or the output files cannot be written. Each runs in a network namespace of its own
# (netns_run.sh) and needs root and nftables; otherwise it is reported as
# skipped (status 77). A script's first line may carry "# timeout: N"
# (seconds, default 180).
add_executable(vantorel_fault_flood ${CMAKE_CURRENT_SOURCE_DIR}/faults/flood.cc)
target_link_libraries(vantorel_fault_flood vantorel_common)
add_executable(vantorel_fault_third_host ${CMAKE_CURRENT_SOURCE_DIR}/faults/third_host.cc)
target_link_libraries(vantorel_fault_third_host vantorel_common)

file(GLOB FAULT_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/faults/*.sh)
list(FILTER FAULT_SCENARIOS EXCLUDE REGEX "/lib\\.sh$")
foreach(scenario ${FAULT_SCENARIOS})
  get_filename_component(name ${scenario} NAME_WE)
  file(STRINGS ${scenario} timeout_line REGEX "^# timeout: [0-9]+" LIMIT_COUNT 1)
  set(timeout 180)
  if(timeout_line)
    string(REGEX REPLACE "^# timeout: ([0-9]+).*" "\\1" timeout "${timeout_line}")
  endif()
  add_test(NAME faults.${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns_run.sh /bin/bash ${scenario}
                   $<TARGET_FILE:vantorel_rcv> $<TARGET_FILE:vantorel_snd>
                   $<TARGET_FILE:vantorel_peer> $<TARGET_FILE:vantorel_fault_flood>
                   $<TARGET_FILE:vantorel_fault_third_host>
                   ${CMAKE_CURRENT_BINARY_DIR}/faults.${name})
  set_tests_properties(faults.${name} PROPERTIES TIMEOUT ${timeout}
                       SKIP_RETURN_CODE 77 LABELS faults)
endforeach()
