# libvterm, a general terminal emulator, is the yardstick of screen_bench;
# without it the benchmark runs and reports the comparison as not measured.
if(TARGET screen_bench AND PkgConfig_FOUND)
  pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
  if(VTERM_FOUND)
    target_link_libraries(screen_bench PRIVATE PkgConfig::VTERM)
    target_compile_definitions(screen_bench PRIVATE QVX_HAVE_VTERM=1)
  else()
    message(STATUS "screen_bench: libvterm not found, comparing with the floor only")
  endif()
endif()
