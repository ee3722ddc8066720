# The scripted peer and the tests that run the real programs against it or
# against each other. Every scenario runs in a network namespace of its own
# (tests/netns_run.sh), so they may run in parallel; without root they run
# one at a time on the host loopback.
set(PEER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/peer)
file(GLOB PEER_SOURCES CONFIGURE_DEPENDS ${PEER_DIR}/*.cc)
list(FILTER PEER_SOURCES EXCLUDE REGEX "(_test|/main)\\.cc$")
add_library(vantorel_peer_lib STATIC ${PEER_SOURCES})
# The literal receiver takes its statistics from the real receiver.
target_link_libraries(vantorel_peer_lib PUBLIC vantorel_common vantorel_receiver)

add_executable(vantorel_peer ${PEER_DIR}/main.cc)
target_link_libraries(vantorel_peer vantorel_peer_lib)

file(GLOB PEER_TESTS CONFIGURE_DEPENDS ${PEER_DIR}/*_test.cc)
if(PEER_TESTS)
  add_executable(peer_test ${PEER_TESTS})
  target_link_libraries(peer_test vantorel_peer_lib GTest::gtest_main)
  gtest_discover_tests(peer_test DISCOVERY_TIMEOUT 60)
endif()

# One ctest entry per scenario script. Each gets the three programs and a
# scratch directory of its own; the scenario's first line may carry
# "# timeout: N" (seconds, default 60).
file(GLOB PEER_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scenarios/*.sh)
list(FILTER PEER_SCENARIOS EXCLUDE REGEX "/lib\\.sh$")
foreach(scenario ${PEER_SCENARIOS})
  get_filename_component(name ${scenario} NAME_WE)
  file(STRINGS ${scenario} timeout_line REGEX "^# timeout: [0-9]+" LIMIT_COUNT 1)
  set(timeout 60)
  if(timeout_line)
    string(REGEX REPLACE "^# timeout: ([0-9]+).*" "\\1" timeout "${timeout_line}")
  endif()
  add_test(NAME scenario.${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns_run.sh /bin/bash ${scenario}
                   $<TARGET_FILE:vantorel_peer> $<TARGET_FILE:vantorel_rcv> $<TARGET_FILE:vantorel_snd>
                   ${CMAKE_CURRENT_BINARY_DIR}/scenario.${name})
  set_tests_properties(scenario.${name} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
endforeach()
