# Manual pages: written in scdoc under man/ (NAME.SECTION.scd), made into
# roff in the build and installed under share/man/manSECTION.
find_program(SCDOC scdoc)
if(NOT SCDOC)
  message(FATAL_ERROR "scdoc not found: install scdoc (scripts/setup); the manual pages are made with it")
endif()

file(GLOB QVX_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/*.scd)
set(QVX_MAN_PAGES)
foreach(source IN LISTS QVX_MAN_SOURCES)
  get_filename_component(page ${source} NAME_WLE)          # mkcnames.1
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${SCDOC} < ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Manual page ${page}"
    VERBATIM)
  list(APPEND QVX_MAN_PAGES ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(manpages ALL DEPENDS ${QVX_MAN_PAGES})
