# --help and --version of the programs beside their -h.
add_test(NAME programs.help_version
         COMMAND /bin/bash ${CMAKE_CURRENT_SOURCE_DIR}/help/help_version.sh
                 $<TARGET_FILE:vantorel_rcv> $<TARGET_FILE:vantorel_snd>
                 ${PROJECT_VERSION}
                 ${CMAKE_CURRENT_BINARY_DIR}/programs.help_version)
set_tests_properties(programs.help_version PROPERTIES LABELS unit TIMEOUT 60)
