# The suite's checks of what is installed: the package in a temporary prefix
# with the example door built against it, the manual pages, the Debian package.
if(NOT QVX_TESTS)
  return()
endif()
set(QVX_INSTALL_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check)

# Every installed program answers --help, --version and a wrong argument alike.
if(TARGET program_tests)
  list(JOIN QVX_PROGRAMS " " QVX_PROGRAMS_TEXT)
  target_compile_definitions(program_tests PRIVATE QVX_PROGRAMS="${QVX_PROGRAMS_TEXT}" QVX_VERSION="${PROJECT_VERSION}")
  add_dependencies(program_tests ${QVX_PROGRAMS})
endif()

# The man pages render without a warning, and every installed program has one.
add_test(NAME Install.ManualPages
         COMMAND ${QVX_INSTALL_CHECK} manpages ${CMAKE_CURRENT_BINARY_DIR}/man ${QVX_PROGRAMS})
set_tests_properties(Install.ManualPages PROPERTIES LABELS program)

# A sanitizer build's library needs the sanitizer runtime in every program
# linked with it, which an out-of-tree door does not ask for: the installed
# package is tried in the plain build only.
if(QVX_SANITIZE)
  return()
endif()
add_test(NAME Install.ExampleDoorAgainstPackage
         COMMAND ${QVX_INSTALL_CHECK} prefix ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}
                 "${QVX_PUBLIC_HEADERS_TEXT}" ${QVX_SHARED} ${QVX_PROGRAMS})
add_test(NAME Install.DebianPackage
         COMMAND ${QVX_INSTALL_CHECK} deb ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR} ${QVX_PROGRAMS})
# cpack builds the tree once more before it packs it: not beside another build.
set_tests_properties(Install.ExampleDoorAgainstPackage Install.DebianPackage PROPERTIES
                     LABELS program RESOURCE_LOCK qvx-build-tree TIMEOUT 600)
