# Install rules, the CMake package "Zu", pkg-config files and the Debian packages.
#
# Every library that zu_add_library makes below src/ is a deliverable (tests, benchmarks and fuzz
# targets are not); nothing else needs to be written for a new one. Shared libraries join the
# package as Zu::<name> and get zu-<name>.pc; plug-ins (MODULE) are installed beside them under
# their plain file names, since libskarn loads them by name through the library search path.
# Release and Debug install into one prefix side by side (Debug names end in "d"); the headers go
# to <prefix>/include/zu/<area>/.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zu)

get_property(ZU_DELIVERABLES GLOBAL PROPERTY ZU_DELIVERABLES)
set(zu_shared "")
set(zu_plugins "")
foreach(t ${ZU_DELIVERABLES})
  get_target_property(kind ${t} TYPE)
  if(kind STREQUAL "MODULE_LIBRARY")
    list(APPEND zu_plugins ${t})
  else()
    list(APPEND zu_shared ${t})
  endif()
endforeach()

if(zu_shared)
  install(TARGETS ${zu_shared} EXPORT ZuTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
endif()
if(zu_plugins)
  install(TARGETS ${zu_plugins} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zu
  COMPONENT dev FILES_MATCHING PATTERN "*.h")

install(EXPORT ZuTargets NAMESPACE Zu:: DESTINATION ${ZU_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZuConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZuConfig.cmake INSTALL_DESTINATION ${ZU_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZuConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZuConfig.cmake ${CMAKE_BINARY_DIR}/ZuConfigVersion.cmake
  DESTINATION ${ZU_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: zu-<name>.pc (Debug: zu-<name>d.pc). The family libraries a library links go
# under Requires when its public headers use them (a consumer then calls them too), and under
# Requires.private when they do not (the library's property ZU_PC_PRIVATE_REQUIRES names
# those): `pkg-config --libs` gives only what the consumer's own code needs, and the loader
# finds the rest through the library's RUNPATH.
set(zu_postfix "")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(zu_postfix ${CMAKE_DEBUG_POSTFIX})
endif()
foreach(t ${zu_shared})
  get_target_property(out ${t} OUTPUT_NAME)
  get_target_property(links ${t} LINK_LIBRARIES)
  get_target_property(private_deps ${t} ZU_PC_PRIVATE_REQUIRES)
  set(requires "")
  set(requires_private "")
  set(private_libs "")
  foreach(l ${links})
    if(l IN_LIST zu_shared)
      get_target_property(lout ${l} OUTPUT_NAME)
      if(private_deps AND l IN_LIST private_deps)
        list(APPEND requires_private zu-${lout}${zu_postfix})
      else()
        list(APPEND requires zu-${lout}${zu_postfix})
      endif()
    elseif(l MATCHES "^(pthread|dl|rt|m)$")
      list(APPEND private_libs -l${l})
    endif()
  endforeach()
  list(JOIN requires " " ZU_PC_REQUIRES)
  list(JOIN requires_private " " ZU_PC_REQUIRES_PRIVATE)
  list(JOIN private_libs " " ZU_PC_LIBS_PRIVATE)
  set(ZU_PC_NAME ${out}${zu_postfix})
  set(ZU_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(ZU_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  # The prefix is found from the file's own place, so the files work wherever the tree is put.
  file(RELATIVE_PATH ZU_PC_UP /zu_prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /zu_prefix)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/zu.pc.in
    ${CMAKE_BINARY_DIR}/pkgconfig/zu-${ZU_PC_NAME}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/zu-${ZU_PC_NAME}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# Debian packages (cpack -G DEB in a Release build): the runtime package holds the libraries and
# plug-ins, the -dev package the headers, the CMake package, the .pc files, the unversioned links
# and, under usr/share/doc/libzu-dev/examples, the example sources with a commented config.xml.
# Both carry usr/share/doc/<package>/copyright. dpkg-shlibdeps computes the runtime package's
# dependencies, for the armhf cross build too (from the armhf packages installed beside the
# native ones); the runtime package's shlibs file names libzu1 for every SONAME, so the
# dpkg-shlibdeps of a consumer's package finds it; and it is "Multi-Arch: same", so amd64 and
# armhf install side by side (cmake/debian/multiarch.cmake). scripts/install-test.sh checks all this.
set(ZU_DEB_RUNTIME libzu1)
set(ZU_DEB_DEV libzu-dev)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZU_DEB_RUNTIME} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZU_DEB_DEV} COMPONENT dev)
file(GLOB zu_example_sources ${CMAKE_SOURCE_DIR}/examples/*.cpp)
install(FILES ${zu_example_sources} ${CMAKE_SOURCE_DIR}/examples/config.xml
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZU_DEB_DEV}/examples COMPONENT dev)

set(CPACK_PACKAGE_NAME zu)
set(CPACK_PACKAGE_VENDOR "Zu device family")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zu developers <zu@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZU_DEB_RUNTIME})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZU_DEB_DEV})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZU_DEB_RUNTIME} (= ${PROJECT_VERSION})")
# Each package has its own synopsis (first line) and text; no common summary is put before them.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "libraries for video devices and their central programs
The Zu family: shared libraries for video devices (32-bit ARM) and for the central programs
and database programs on x86_64 hosts that talk to them.
 - libtorvu: operating-system layer, data containers, XML, JSON, configuration, logging, the
   KNet framed TCP transport and device network tools;
 - libpavlo: the typed key/value common object and its binary, XML and JSON forms;
 - libmesca: the device SDK (networks from config.xml, commands, request/reply, file
   transfer);
 - librendu: the message centre and terminal networking;
 - libskarn: database access with automatic reconnection, with its PostgreSQL (libpesgar) and
   Oracle (libolvek) backends as plug-ins.
The function interface is C-style but needs a C++ compiler (C++11 or later).")
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files of the Zu video device libraries
Headers (under /usr/include/zu), the CMake package Zu (find_package(Zu)), the pkg-config
files zu-torvu, zu-pavlo, zu-mesca, zu-rendu and zu-skarn, and the unversioned library links
of the Zu family. Consumers compile with -funsigned-char and a 64-bit off_t; both flags come
with the CMake targets and the pkg-config files.
The example programs' sources and a commented sample config.xml are in
/usr/share/doc/libzu-dev/examples.")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/multiarch.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
