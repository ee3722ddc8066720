# End-to-end accuracy: vantorel_snd and vantorel_rcv across emulated paths
# of known capacity (tools/path_emulator.sh). Each test builds a path of its
# own, so they run in parallel; without root they are reported as skipped.
# The bottleneck is the store-and-forward wire (tools/wire) unless a test
# says --link htb: a packet leaves its own length at the rate after the one
# before, as on a real link, so the tolerances are the tool's own.
# The full run takes about twenty minutes and carries the extra label
# emulated_long: `ctest -L emulated_long` runs it alone, `-LE emulated_long`
# leaves it out.
set(EMULATED_DIR ${CMAKE_CURRENT_LIST_DIR}/emulated)

# name, time limit (s), extra labels, then the arguments of check_estimate.sh
function(vantorel_emulated_test name limit labels)
  add_test(NAME emulated.${name}
           COMMAND /bin/bash ${EMULATED_DIR}/check_estimate.sh
                   --name ${name} --bin-dir ${PROJECT_BINARY_DIR}
                   --out ${CMAKE_CURRENT_BINARY_DIR}/emulated.${name}
                   --timeout ${limit} ${ARGN})
  # The script's own limit ends the receiver; ctest's is the backstop.
  math(EXPR ctest_limit "${limit} + 120")
  set_tests_properties(emulated.${name} PROPERTIES
                       TIMEOUT ${ctest_limit} SKIP_RETURN_CODE 77
                       LABELS "emulated;${labels}")
endfunction()

# The wire itself: back-to-back trains, stamped by the receiver's kernel,
# measure its rate: the fastest of 50 trains within 0.5%, the median within
# 1% (a busy host wakes the wire late now and then, which only stretches a
# train).
foreach(rate 10 100)
  add_test(NAME emulated.wire${rate}
           COMMAND /bin/bash ${EMULATED_DIR}/wire_rate.sh --name wire${rate}
                   --bin-dir ${PROJECT_BINARY_DIR} --rate ${rate} --tolerance 0.5)
  set_tests_properties(emulated.wire${rate} PROPERTIES
                       TIMEOUT 300 SKIP_RETURN_CODE 77
                       LABELS "emulated;emulated_quick")
endforeach()

# The same with a propagation delay of 50 ms each way: the trains keep the
# link's spacing and a ping reads the round trip of 100 ms.
add_test(NAME emulated.delay
         COMMAND /bin/bash ${EMULATED_DIR}/wire_rate.sh --name delay
                 --bin-dir ${PROJECT_BINARY_DIR} --rate 100 --tolerance 0.5
                 --delay 50)
set_tests_properties(emulated.delay PROPERTIES
                     TIMEOUT 300 SKIP_RETURN_CODE 77
                     LABELS "emulated;emulated_quick")

# Quick runs on idle bottlenecks: both ends of the range within 1% of the
# capacity.
vantorel_emulated_test(q10 300 emulated_quick --rate 10 --tolerance 1)
vantorel_emulated_test(q100 300 emulated_quick --rate 100 --tolerance 1)
# A second kind of path: htb, a token bucket. Trains of the largest packets
# are longer than its bucket and read close to the rate; the tolerance is
# the bucket's, not the tool's.
vantorel_emulated_test(q100htb 300 emulated_quick --rate 100 --link htb --tolerance 5)
# Probe loss makes trains fail and be sent again; the run must still end
# with an estimate, the two ends in step after every repetition.
vantorel_emulated_test(loss2 600 emulated_quick --rate 100 --loss 2)
# The same at 5% and 10% probe loss for every pairing with an end built to
# the letter of the protocol's description (the scripted peer's literal
# mode): the estimate of the loss-free run, within its tolerance.
foreach(loss 5 10)
  vantorel_emulated_test(loss${loss} 600 emulated_quick --rate 100 --loss ${loss} --tolerance 5)
  vantorel_emulated_test(l${loss}snd 600 emulated_quick --rate 100 --loss ${loss} --tolerance 5
                         --literal-sender $<TARGET_FILE:vantorel_peer>)
  vantorel_emulated_test(l${loss}rcv 600 emulated_quick --rate 100 --loss ${loss} --tolerance 5
                         --literal-receiver $<TARGET_FILE:vantorel_peer>)
endforeach()
# Runs of a length the user chose (--time), the run's wall time from the
# receiver's start to its exit held to the budget plus 5 s of start-up and
# goodbyes (the sender's timer calibration comes before and is left out).
# Idle 100 Mbit/s in 5 s: within 1%.
vantorel_emulated_test(t5q100 120 emulated_quick --rate 100 --no-quick
                       --rcv-args "--time 5" --tolerance 1 --max-wall 10)
# A round trip of 100 ms, Phase I and Phase II in a minute: the estimate of
# the path without delay, midpoint within 1%, ends within 2%.
vantorel_emulated_test(t60delay 240 emulated_quick --rate 100 --delay 50 --full
                       --rcv-args "--time 60 --full" --mid-tolerance 1 --tolerance 2
                       --max-wall 65)
# Cross traffic with random arrivals (30% of the bottleneck, behind a first
# hop twice as fast) comes between the probes of some preliminary trains and
# not of others, so the noise stays high and the run goes through Phase I
# and Phase II. The range must hold the capacity with its midpoint within 3%
# of it; the range is about one bin (3 to 4% here) wide, so its ends may lie
# up to 5% out.
vantorel_emulated_test(full100 2400 emulated_long --rate 100 --first-hop 200 --cross 30
                       --full --mid-tolerance 3 --holds-rate --tolerance 5)
# The same path in a minute (--time 60 --full): the range holds the rate,
# its midpoint within 2%.
vantorel_emulated_test(t60full100 240 emulated_quick --rate 100 --first-hop 200 --cross 30
                       --full --rcv-args "--time 60 --full" --mid-tolerance 2 --holds-rate
                       --max-wall 65)
