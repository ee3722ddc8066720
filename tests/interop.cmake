# Runs under loss with peers built to the letter of the protocol's
# description: the real receiver with a literal sender, the real sender with
# a literal receiver (both the scripted peer in its literal mode), and the
# real pair. One table of scripted losses (tests/interop/loss_table.sh),
# one ctest entry per pairing, each in a network namespace of its own.
foreach(pairing rcv_literal_sender snd_literal_receiver pair)
  add_test(NAME interop.${pairing}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/netns_run.sh /bin/bash
                   ${CMAKE_CURRENT_SOURCE_DIR}/interop/loss_table.sh ${pairing}
                   $<TARGET_FILE:vantorel_peer> $<TARGET_FILE:vantorel_rcv> $<TARGET_FILE:vantorel_snd>
                   ${CMAKE_CURRENT_BINARY_DIR}/interop.${pairing})
  # The paced peer spins near each departure: a core of its own.
  set_tests_properties(interop.${pairing} PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
                       PROCESSORS 2 LABELS interop)
endforeach()
