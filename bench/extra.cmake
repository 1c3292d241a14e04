# libvterm, a general terminal emulator, is the yardstick of screen_bench:
# without it two of the screen writer's targets could not be measured.
if(TARGET screen_bench)
  if(PkgConfig_FOUND)
    pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
  endif()
  if(NOT VTERM_FOUND)
    message(FATAL_ERROR "screen_bench needs libvterm: install pkg-config and libvterm-dev, or configure with -DQVX_BENCH=OFF")
  endif()
  target_link_libraries(screen_bench PRIVATE PkgConfig::VTERM)
endif()
