# The Debian package: `cpack -G DEB` in the build folder. It holds what
# `cmake --install` installs, under /usr; its dependencies are the shared
# libraries the programs and libqvxdoor load, as dpkg-shlibdeps finds them.
set(CPACK_PACKAGE_NAME ${QVX_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvex door library developers")
set(CPACK_PACKAGE_CONTACT "Quorvex door library developers <sysop@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorvex BBS sysop utility mkcnames, door tools and door library")
set(CPACK_PACKAGE_DESCRIPTION
"mkcnames rebuilds a Quorvex board's conference names file (CNAMES) from its
conference data. qvxinfo shows what a door reads from the host's files,
qvxlog writes the caller log, qvxrender previews text and ANSI files on the
local screen, qvxecho and qvxdemo are an echo door and a demo door.
The door library (static and shared, with headers, a CMake package and a
pkg-config file) lets door authors build their own doors for Linux.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Building a door against the static library also needs these.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libncurses-dev, libtelnet-dev, pkg-config")
include(CPack)
