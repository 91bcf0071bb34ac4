# Shared compile settings for every library, test and tool of the family.
include_guard(GLOBAL)

# Libraries go to the multiarch folder (lib/x86_64-linux-gnu, lib/arm-linux-gnueabihf), so the
# packages of both architectures can be installed on one system.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)

add_library(zu_options INTERFACE)
# src/common: header-only helpers the libraries share inside themselves (ZuInternal.h).
target_include_directories(zu_options INTERFACE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src/common)
target_compile_definitions(zu_options INTERFACE _FILE_OFFSET_BITS=64 _GNU_SOURCE
  $<$<CONFIG:Debug>:ZU_DEBUG_NAMES=1>)
target_compile_options(zu_options INTERFACE -funsigned-char -Wall -Wextra -Wno-unused-parameter
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Chinese literals become GBK bytes. clang (fuzz builds only) keeps UTF-8.
  target_compile_options(zu_options INTERFACE -fexec-charset=GBK)
endif()
# Sanitizer and fuzz builds exist to run tests and fuzz targets: their reports need file and
# line, not variables, so they carry line tables only (a seventh less compile time).
if(ZU_SANITIZE)
  target_compile_options(zu_options INTERFACE -fsanitize=${ZU_SANITIZE} -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -g1)
  target_link_options(zu_options INTERFACE -fsanitize=${ZU_SANITIZE})
endif()
if(ZU_BUILD_FUZZ)
  target_compile_options(zu_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -g1)
  target_link_options(zu_options INTERFACE -fsanitize=address,undefined)
endif()

# zu_add_library(<target> <SHARED|MODULE> OUTPUT <name> SOURCES ... [LIBS ...] [PRIVATE_INCLUDES ...]
#                [OBJECTS ...] [CLIENT_CALLS])
# Hidden visibility with explicit exports, calls bound to the library's own definitions,
# version 1.3.8, Debug name <name>d. CLIENT_CALLS: a plug-in whose client library calls are
# resolved from the process that loads it: undefined symbols are allowed, and every one is
# bound at load time (-z now), so a process without the client library fails the load
# instead of failing at the first call.
# The sources are compiled once, into the OBJECT library <target>_objects. The deliverable
# <target> and the internal static library <target>_internal (built only when something links
# it) are both linked from those objects. Tests, fuzz targets and benchmarks that reach
# internal classes link <target>_internal, never together with <target>; it carries the
# library's private include folders. OBJECTS: OBJECT libraries made by zu_add_objects whose
# objects go into <target> and <target>_internal as well (code two libraries share).
function(zu_add_library target kind)
  cmake_parse_arguments(A "CLIENT_CALLS" "OUTPUT" "SOURCES;LIBS;PRIVATE_INCLUDES;OBJECTS" ${ARGN})
  add_library(${target}_objects OBJECT ${A_SOURCES})
  set(shared_objects "")
  foreach(obj ${A_OBJECTS})
    list(APPEND shared_objects $<TARGET_OBJECTS:${obj}>)
    target_link_libraries(${target}_objects PRIVATE ${obj})
  endforeach()
  set_target_properties(${target}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${target}_objects PRIVATE ZU_BUILDING_LIBRARY=1)
  target_link_libraries(${target}_objects PUBLIC zu_options ${A_LIBS})
  # Settings a caller gives the library target afterwards (definitions, include folders,
  # options) reach the compilation of its sources.
  target_compile_definitions(${target}_objects PRIVATE
    $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_include_directories(${target}_objects PRIVATE
    $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_options(${target}_objects PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  if(A_PRIVATE_INCLUDES)
    target_include_directories(${target}_objects PRIVATE ${A_PRIVATE_INCLUDES})
  endif()

  add_library(${target} ${kind} $<TARGET_OBJECTS:${target}_objects> ${shared_objects})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(kind STREQUAL "SHARED")
    # SONAME libX.so.1: the ABI's major number.
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  # Kept on the deliverable as well, for settings added to it later (its sources are the objects).
  target_compile_definitions(${target} PRIVATE ZU_BUILDING_LIBRARY=1)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  if(A_CLIENT_CALLS)
    target_link_options(${target} PRIVATE -Wl,-z,now)
  elseif(NOT ZU_BUILD_FUZZ)
    # clang leaves the sanitizer runtime out of shared libraries; the fuzz programs bring it.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  # Inside the build, everything a library links is passed on to what links it. Installed, only
  # the family's own libraries and the system ones are (see cmake/ZuInstall.cmake); the ABI's
  # settings come with the include folder.
  target_link_libraries(${target} PUBLIC $<BUILD_INTERFACE:zu_options>)
  foreach(lib ${A_LIBS})
    if(TARGET ${lib} AND NOT lib MATCHES "::")
      get_target_property(lib_imported ${lib} IMPORTED)
    else()
      set(lib_imported TRUE)
    endif()
    if(lib_imported AND NOT lib MATCHES "^(pthread|dl|rt|m)$")
      target_link_libraries(${target} PRIVATE ${lib} INTERFACE $<BUILD_INTERFACE:${lib}>)
    else()
      target_link_libraries(${target} PUBLIC ${lib})
    endif()
  endforeach()
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zu>)
  target_compile_options(${target} INTERFACE $<INSTALL_INTERFACE:-funsigned-char>)
  target_compile_definitions(${target} INTERFACE $<INSTALL_INTERFACE:_FILE_OFFSET_BITS=64>)
  # Libraries below src/ are the family's deliverables; test plug-ins are not.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/src/" at)
  if(at EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY ZU_DELIVERABLES ${target})
  endif()
  if(A_PRIVATE_INCLUDES)
    target_include_directories(${target} PRIVATE ${A_PRIVATE_INCLUDES})
  endif()

  add_library(${target}_internal STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${target}_objects>
    ${shared_objects})
  target_link_libraries(${target}_internal PUBLIC zu_options ${A_LIBS})
  if(A_PRIVATE_INCLUDES)
    target_include_directories(${target}_internal PUBLIC ${A_PRIVATE_INCLUDES})
  endif()
endfunction()

# zu_add_objects(<target> SOURCES ... [LIBS ...] [INCLUDES ...]): an OBJECT library compiled like
# a library's own sources (hidden visibility, position independent), for code that more than one
# library of the family contains. The libraries name it in zu_add_library(... OBJECTS <target>).
function(zu_add_objects target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${target} OBJECT ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${target} PRIVATE ZU_BUILDING_LIBRARY=1)
  target_link_libraries(${target} PUBLIC zu_options ${A_LIBS})
  if(A_INCLUDES)
    target_include_directories(${target} PUBLIC ${A_INCLUDES})
  endif()
endfunction()

# zu_add_gtests(LIBS ... [SOURCES ...] [LABELS ...] [INTERNAL <file> ... INTERNAL_LIBS ...]): one
# executable per *_test.cpp of the calling directory (or the given sources), each test
# discovered by ctest at run time. The INTERNAL files (names in the calling directory) reach a
# library's internal classes: they link INTERNAL_LIBS instead of LIBS.
function(zu_add_gtests)
  cmake_parse_arguments(A "" "" "LIBS;SOURCES;LABELS;PROPERTIES;INTERNAL;INTERNAL_LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  set(internal "")
  foreach(f ${A_INTERNAL})
    list(APPEND internal ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(internal)
    list(REMOVE_ITEM A_SOURCES ${internal})
  endif()
  # Extra labels go on the directory: a list inside PROPERTIES does not survive discovery.
  if(A_LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${A_LABELS})
  endif()
  foreach(src ${A_SOURCES} ${internal})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(exe ${dir}_${name})
    add_executable(${exe} ${src})
    if(src IN_LIST internal)
      target_link_libraries(${exe} PRIVATE zu_test_support ${A_INTERNAL_LIBS})
    else()
      target_link_libraries(${exe} PRIVATE zu_test_support ${A_LIBS})
    endif()
    if(TARGET zu_test_pch)
      target_precompile_headers(${exe} REUSE_FROM zu_test_pch)
    endif()
    set(env "")
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      # Tests that start programs of the build start them through the emulator.
      list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emu)
      set(env ENVIRONMENT "ZU_TEST_EMULATOR=${emu}")
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS ${dir} ${env} ${A_PROPERTIES})
    # Executables labelled "tsan" are built by the target zu_tsan_tests (see tests/).
    if("tsan" IN_LIST A_LABELS)
      set_property(GLOBAL APPEND PROPERTY ZU_TSAN_TESTS ${exe})
    endif()
  endforeach()
endfunction()
