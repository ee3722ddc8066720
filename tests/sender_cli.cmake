# Process-level tests of vantorel_snd on its own: texts and exit statuses of
# the ways it refuses to start.
set(SENDER_CLI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/sender_cli)
foreach(case help_h help_H bad_option missing_file log_unopenable
        log_name_too_long)
  add_test(NAME sender_cli.${case}
           COMMAND /bin/bash ${SENDER_CLI_DIR}/refusal.sh ${case}
                   $<TARGET_FILE:vantorel_snd> ${SENDER_CLI_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/sender_cli.${case})
  set_tests_properties(sender_cli.${case} PROPERTIES TIMEOUT 60)
endforeach()

add_test(NAME sender_cli.port_in_use
         COMMAND /bin/bash ${SENDER_CLI_DIR}/port_in_use.sh
                 $<TARGET_FILE:vantorel_snd>
                 ${CMAKE_CURRENT_BINARY_DIR}/sender_cli.port_in_use)
set_tests_properties(sender_cli.port_in_use PROPERTIES TIMEOUT 90
                     SKIP_RETURN_CODE 77)
