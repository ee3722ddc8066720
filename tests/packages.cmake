# The one package list of the scripts against what CMake and the scripts
# really need.
add_test(NAME packages.lists
         COMMAND /bin/bash ${CMAKE_CURRENT_SOURCE_DIR}/packages/check_cases.sh
                 ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/packages.lists)
set_tests_properties(packages.lists PROPERTIES LABELS "unit;docs" TIMEOUT 60)
