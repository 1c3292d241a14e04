# Installing: the programs in bin/, the door library (static and shared) and
# its public headers, a CMake package (find_package(qvxdoor)) and a
# pkg-config file for door authors, the manual pages, and a Debian package
# made by CPack. Included at the end of the top-level CMakeLists.txt, once
# every target exists.
#
# The library is whatever targets QVX_PACKAGE_TARGETS names; a door author
# gets them as one library, libqvxdoor, so that how the build splits the code
# into targets is nobody's business outside this tree.

# Fuzz builds instrument everything for libFuzzer; nothing of them is installed.
if(QVX_FUZZ)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QVX_PACKAGE qvxdoor)
set(QVX_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/${QVX_PACKAGE})
set(QVX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${QVX_PACKAGE})

option(QVX_SHARED "Build and install the door library as a shared library beside the static one" ON)


# --- The programs ----------------------------------------------------------

# mkcnames and every program of tools/, whatever tools/CMakeLists.txt adds.
set(QVX_PROGRAMS mkcnames)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tools/CMakeLists.txt)
  get_property(tool_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tools PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS tool_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND QVX_PROGRAMS ${target})
    endif()
  endforeach()
endif()
foreach(program IN LISTS QVX_PROGRAMS)
  # What --version prints.
  target_compile_definitions(${program} PRIVATE QVX_VERSION="${PROJECT_VERSION}")
endforeach()
install(TARGETS ${QVX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# --- The library -------------------------------------------------------------

# Every static target of the library; compiled as position-independent code
# when the same objects make the shared library too.
set(QVX_LIBRARY_OBJECTS)
set(QVX_HEADER_DIRS)
foreach(target IN LISTS QVX_PACKAGE_TARGETS)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "OBJECT_LIBRARY")
    continue()
  endif()
  if(QVX_SHARED)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  list(APPEND QVX_LIBRARY_OBJECTS $<TARGET_OBJECTS:${target}>)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(dir ${source} DIRECTORY)
    file(RELATIVE_PATH dir ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
    list(APPEND QVX_HEADER_DIRS ${dir})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES QVX_HEADER_DIRS)

# What the library needs from the system. Threads is part of its face (the
# platform's helper threads); ncursesw and libtelnet only of its insides.
set(QVX_LIBRARY_DEPENDENCIES PkgConfig::NCURSESW)
set(QVX_PC_REQUIRES_PRIVATE "ncursesw")
if(TARGET PkgConfig::LIBTELNET)
  list(APPEND QVX_LIBRARY_DEPENDENCIES PkgConfig::LIBTELNET)
  string(APPEND QVX_PC_REQUIRES_PRIVATE " libtelnet")
  set(QVX_WITH_TELNET ON)
else()
  set(QVX_WITH_TELNET OFF)
endif()

function(qvx_installed_library target kind)
  add_library(${target} ${kind} ${QVX_LIBRARY_OBJECTS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${QVX_PACKAGE} LINKER_LANGUAGE CXX)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${QVX_INCLUDE_SUBDIR}>)
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_link_libraries(${target} PUBLIC Threads::Threads PRIVATE ${QVX_LIBRARY_DEPENDENCIES})
endfunction()

qvx_installed_library(qvxdoor_static STATIC)
set_target_properties(qvxdoor_static PROPERTIES EXPORT_NAME qvxdoor)
# The same names as the installed package gives, for a door built beside
# this tree with add_subdirectory.
add_library(qvxdoor::qvxdoor ALIAS qvxdoor_static)
set(QVX_INSTALLED_LIBRARIES qvxdoor_static)
if(QVX_SHARED)
  qvx_installed_library(qvxdoor_shared SHARED)
  set_target_properties(qvxdoor_shared PROPERTIES
    EXPORT_NAME qvxdoor-shared
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(NOT QVX_SANITIZE)
    # Every symbol the library uses is in it or in the libraries it names.
    target_link_options(qvxdoor_shared PRIVATE -Wl,--no-undefined)
  endif()
  add_library(qvxdoor::qvxdoor-shared ALIAS qvxdoor_shared)
  list(APPEND QVX_INSTALLED_LIBRARIES qvxdoor_shared)
endif()

install(TARGETS ${QVX_INSTALLED_LIBRARIES} EXPORT qvxdoorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, the Debian package) strips the
# programs and the shared library; the static one keeps its symbols and loses
# only its debugging sections, most of its size.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:qvxdoor_static>\")
  endif()")

# --- Public headers ------------------------------------------------------------

# A door program calls the library's folders and, of the simulated PC, what
# they show of it plus the settings and the character set; the rest of
# platform/ (devices, DOS's insides, test drives) is the library's own
# business. Headers name each other "folder/name.h", so each folder goes
# under include/qvxdoor/ as it is.
set(QVX_PUBLIC_PLATFORM_HEADERS machine.h clock.h dos.h settings.h cp437.h key_codes.h pc_attributes.h)
set(QVX_PUBLIC_HEADERS)
foreach(dir IN LISTS QVX_HEADER_DIRS)
  if(dir STREQUAL "platform")
    set(headers)
    foreach(name IN LISTS QVX_PUBLIC_PLATFORM_HEADERS)
      list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/platform/${name})
    endforeach()
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(FILTER headers EXCLUDE REGEX "(_internal|_test[a-z_]*)\\.h$")
  endif()
  install(FILES ${headers} DESTINATION ${QVX_INCLUDE_SUBDIR}/${dir})
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH header ${CMAKE_CURRENT_SOURCE_DIR} ${header})
    list(APPEND QVX_PUBLIC_HEADERS ${header})
  endforeach()
endforeach()
# For the suite: each installed header must compile on its own.
list(JOIN QVX_PUBLIC_HEADERS " " QVX_PUBLIC_HEADERS_TEXT)

# --- CMake package and pkg-config file ---------------------------------------

install(EXPORT qvxdoorTargets NAMESPACE qvxdoor:: DESTINATION ${QVX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/qvxdoor-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qvxdoor-config.cmake
  INSTALL_DESTINATION ${QVX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qvxdoor-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qvxdoor-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/qvxdoor-config-version.cmake
        DESTINATION ${QVX_CMAKE_DIR})

file(RELATIVE_PATH QVX_PC_PREFIX_FROM_PCDIR
     /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QVX_PC_PREFIX_FROM_PCDIR "${QVX_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/qvxdoor.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/qvxdoor.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qvxdoor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- The sample board and the example door, for trying the package ----------

install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/host/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${QVX_PACKAGE}/sample-host)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/examples/expected-CNAMES
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${QVX_PACKAGE})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/examples/door/hello_door.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/examples/door/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QVX_PACKAGE}/examples/door)

include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install-tests.cmake)
