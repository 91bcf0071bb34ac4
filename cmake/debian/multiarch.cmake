# Run by cpack after the Debian packages are made (CPACK_POST_BUILD_SCRIPTS). CPack writes no
# Multi-Arch field, so the runtime package is unpacked, gets "Multi-Arch: same" after its
# Architecture field and is packed again with the same contents, owned by root. Its files
# either lie in the multiarch library folder or are identical on every architecture, so the
# amd64 and armhf runtime packages install side by side.
find_program(ZU_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${ZU_DPKG_DEB} -R ${deb} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${deb}")
  endif()
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1Multi-Arch: same\n" control "\n${control}")
    string(SUBSTRING "${control}" 1 -1 control)
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  execute_process(COMMAND ${ZU_DPKG_DEB} --root-owner-group -b ${tree} ${deb}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  file(REMOVE_RECURSE ${tree})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot pack ${deb} again")
  endif()
endforeach()
