# The Debian package, built and unpacked into a scratch root, must run both
# programs from there; and the man pages must lint clean.
#
# Included by tests/CMakeLists.txt it adds the tests; run with cmake -P it
# is the packaging check itself:
#   cmake -DBUILD_DIR=<build> -DSCRATCH=<dir> -P tests/packaging.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  find_program(VANTOREL_CPACK cpack HINTS ${CMAKE_COMMAND}/..)
  find_program(VANTOREL_DPKG dpkg)
  find_program(VANTOREL_FILE file)
  if(VANTOREL_CPACK AND VANTOREL_DPKG)
    add_test(NAME packaging_deb
      COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DSCRATCH=${CMAKE_BINARY_DIR}/packaging-test -DCPACK=${VANTOREL_CPACK}
        -DDPKG=${VANTOREL_DPKG} -DFILE=${VANTOREL_FILE}
        -P ${CMAKE_CURRENT_LIST_FILE})
    # cpack re-runs the install of the whole build tree.
    set_tests_properties(packaging_deb PROPERTIES
      LABELS packaging TIMEOUT 600 RUN_SERIAL TRUE)
  endif()

  set(VANTOREL_PAGES
    ${PROJECT_SOURCE_DIR}/receiver/vantorel_rcv.1
    ${PROJECT_SOURCE_DIR}/sender/vantorel_snd.1
    ${PROJECT_SOURCE_DIR}/plot/vantorel_plot.1)
  find_program(VANTOREL_MANDOC mandoc)
  if(VANTOREL_MANDOC)
    # Style notes (such as pages not installed yet) are no fault.
    add_test(NAME man_pages_mandoc_lint
      COMMAND ${VANTOREL_MANDOC} -T lint -W warning ${VANTOREL_PAGES})
    set_tests_properties(man_pages_mandoc_lint PROPERTIES LABELS "unit;docs")
  endif()
  return()
endif()

# Script mode from here on.
function(check_run program expected_status expected_stderr)
  execute_process(COMMAND ${SCRATCH}/root/usr/bin/${program} -h
    WORKING_DIRECTORY ${SCRATCH}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "${program} -h exited with ${status}, not ${expected_status}\n${err}")
  endif()
  if(NOT err STREQUAL expected_stderr)
    message(FATAL_ERROR "${program} -h wrote on stderr:\n${err}\nexpected:\n${expected_stderr}")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "${program} -h wrote on stdout:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/root)
execute_process(COMMAND ${CPACK} -G DEB -B ${SCRATCH}/pkg
  WORKING_DIRECTORY ${BUILD_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed:\n${out}")
endif()
file(GLOB debs ${SCRATCH}/pkg/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${SCRATCH}/pkg, found: ${debs}")
endif()

execute_process(COMMAND ${DPKG} -x ${debs} ${SCRATCH}/root RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg -x ${debs} failed")
endif()
execute_process(COMMAND ${DPKG} --field ${debs} Depends
  OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT depends MATCHES "libc6")
  message(FATAL_ERROR "package depends on \"${depends}\": libc6 missing")
endif()
foreach(page vantorel_rcv.1.gz vantorel_snd.1.gz vantorel_plot.1.gz)
  if(NOT EXISTS ${SCRATCH}/root/usr/share/man/man1/${page})
    message(FATAL_ERROR "package lacks usr/share/man/man1/${page}")
  endif()
endforeach()
set(copyright ${SCRATCH}/root/usr/share/doc/vantorel/copyright)
if(NOT EXISTS ${copyright})
  message(FATAL_ERROR "package lacks usr/share/doc/vantorel/copyright")
endif()
file(READ ${copyright} text)
if(NOT text MATCHES "Copyright: 2026 the vantorel developers" OR
   NOT text MATCHES "Redistribution and use in source and binary forms")
  message(FATAL_ERROR "usr/share/doc/vantorel/copyright lacks the license:\n${text}")
endif()
set(changelog ${SCRATCH}/root/usr/share/doc/vantorel/changelog.Debian.gz)
if(NOT EXISTS ${changelog})
  message(FATAL_ERROR "package lacks usr/share/doc/vantorel/changelog.Debian.gz")
endif()
execute_process(COMMAND gzip -dc ${changelog} OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT text MATCHES "^vantorel \\([0-9.]+\\) unstable; urgency=")
  message(FATAL_ERROR "usr/share/doc/vantorel/changelog.Debian.gz is no Debian changelog:\n${text}")
endif()
# Debug information belongs in a build tree, not in an installed program:
# the package and the documented "cmake --install --strip" leave none.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR}
  --prefix ${SCRATCH}/prefix --strip
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install --strip failed:\n${out}")
endif()
if(FILE)
  foreach(program vantorel_rcv vantorel_snd vantorel_plot)
    foreach(tree root/usr prefix)
      execute_process(COMMAND ${FILE} -b ${SCRATCH}/${tree}/bin/${program}
        OUTPUT_VARIABLE kind OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT kind MATCHES ", stripped")
        message(FATAL_ERROR "${tree}/bin/${program} is not stripped: ${kind}")
      endif()
    endforeach()
  endforeach()
endif()

check_run(vantorel_rcv 255
"vantorel_rcv options
-s <host> : sender host (required)
-Q        : quick termination mode
-q        : quite mode
-v        : verbose mode
-o <file> : print log in file
-O <file> : append log in file
-N <file> : print result in ULM format in file
-h|-H     : print this help and exit 
usage: vantorel_rcv [-H|-h] [-Q] [-q|-v] [-o|-O <filename>] [-N <filename>] -s <sender>
")
check_run(vantorel_snd 255
"vantorel_snd options
-i        : iterative mode
-q        : quite mode
-v        : verbose mode
-o <file> : print log in file
-H|-h     : print this help and exit
usage: vantorel_snd [-i] [-H|-h] [-q|-v] [-o <filename>] 
")
# -h ends the receiver before it opens its log.
if(EXISTS ${SCRATCH}/vantorel.output)
  message(FATAL_ERROR "vantorel_rcv -h left vantorel.output behind")
endif()
file(REMOVE_RECURSE ${SCRATCH})
