# 32-bit ARM hard-float, Debian's cross compiler and multiarch libraries (dpkg --add-architecture armhf).
# Test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# Search the armhf library folders only; headers are shared with the host (multiarch).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(CMAKE_LIBRARY_PATH /usr/lib/arm-linux-gnueabihf)

# pkg-config answers for armhf only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The armhf libpq runtime is installed without its -dev package (not co-installable); the
# native headers serve both. Give the linker a libpq.so name to find.
set(ZU_ARMHF_LINKS ${CMAKE_CURRENT_BINARY_DIR}/armhf-links)
if(EXISTS /usr/lib/arm-linux-gnueabihf/libpq.so.5 AND NOT EXISTS ${ZU_ARMHF_LINKS}/libpq.so)
  file(MAKE_DIRECTORY ${ZU_ARMHF_LINKS})
  file(CREATE_LINK /usr/lib/arm-linux-gnueabihf/libpq.so.5 ${ZU_ARMHF_LINKS}/libpq.so SYMBOLIC)
endif()
list(APPEND CMAKE_LIBRARY_PATH ${ZU_ARMHF_LINKS})
