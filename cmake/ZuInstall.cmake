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

# pkg-config: zu-<name>.pc (Debug: zu-<name>d.pc), Requires naming the family libraries linked.
set(zu_postfix "")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(zu_postfix ${CMAKE_DEBUG_POSTFIX})
endif()
foreach(t ${zu_shared})
  get_target_property(out ${t} OUTPUT_NAME)
  get_target_property(links ${t} LINK_LIBRARIES)
  set(requires "")
  set(private_libs "")
  foreach(l ${links})
    if(l IN_LIST zu_shared)
      get_target_property(lout ${l} OUTPUT_NAME)
      list(APPEND requires zu-${lout}${zu_postfix})
    elseif(l MATCHES "^(pthread|dl|rt|m)$")
      list(APPEND private_libs -l${l})
    endif()
  endforeach()
  list(JOIN requires " " ZU_PC_REQUIRES)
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
# plug-ins, the -dev package the headers, the CMake package, the .pc files and the unversioned
# links. dpkg-shlibdeps computes the dependencies, for the armhf cross build too (from the armhf
# packages installed beside the native ones); scripts/install-test.sh checks them against readelf.
set(CPACK_PACKAGE_NAME zu)
set(CPACK_PACKAGE_VENDOR "Zu device family")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Libraries for video devices and the central programs that talk to them")
set(CPACK_PACKAGE_CONTACT "Zu developers <zu@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzu1)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzu-dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libzu1 (= ${PROJECT_VERSION})")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
