# Cross build for the 32-bit camera (ARMv7, hard float) with Debian's
# arm-linux-gnueabihf toolchain. Tests run under qemu-user.
#
# FRAMEFEED_ARM_SYSROOT: the target's root for qemu-user (-L). By default the
# toolchain's own, which holds only the C and C++ runtime. A root made by
# scripts/armhf-sysroot adds Debian's armhf libpng, zlib and CLI11 (and
# optionally GStreamer), which framefeed-grab needs; CMake and pkg-config
# then search it after the toolchain's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC's note that 7.1 changed how some arguments are passed on ARM concerns
# only code built with an older GCC; every part of this build is built alike.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(FRAMEFEED_ARM_TOOLCHAIN_ROOT /usr/arm-linux-gnueabihf)
set(FRAMEFEED_ARM_SYSROOT ${FRAMEFEED_ARM_TOOLCHAIN_ROOT} CACHE PATH
  "Target root for qemu-user and the target's libraries (scripts/armhf-sysroot)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FRAMEFEED_ARM_SYSROOT)
set(CMAKE_FIND_ROOT_PATH ${FRAMEFEED_ARM_TOOLCHAIN_ROOT})
if(NOT FRAMEFEED_ARM_SYSROOT STREQUAL FRAMEFEED_ARM_TOOLCHAIN_ROOT)
  # qemu-user starts every program with the root's loader.
  if(NOT EXISTS ${FRAMEFEED_ARM_SYSROOT}/lib/ld-linux-armhf.so.3)
    message(FATAL_ERROR "FRAMEFEED_ARM_SYSROOT: ${FRAMEFEED_ARM_SYSROOT} holds no "
                        "lib/ld-linux-armhf.so.3; make the root with scripts/armhf-sysroot")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${FRAMEFEED_ARM_SYSROOT})
  # The libraries that the root's libraries need (libpng's zlib): Debian
  # keeps them in both library folders.
  foreach(dir lib usr/lib)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
      " -Wl,-rpath-link,${FRAMEFEED_ARM_SYSROOT}/${dir}/arm-linux-gnueabihf")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT
      " -Wl,-rpath-link,${FRAMEFEED_ARM_SYSROOT}/${dir}/arm-linux-gnueabihf")
  endforeach()
endif()
# pkg-config reads only the target's files, never the build machine's. Its
# flags (-I, -L) lead into the root; its variables (a plugin folder, say)
# stay the target's own paths, as freedesktop's pkg-config keeps them.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${FRAMEFEED_ARM_SYSROOT})
set(ENV{PKG_CONFIG_FDO_SYSROOT_RULES} 1)
set(ENV{PKG_CONFIG_LIBDIR}
  "${FRAMEFEED_ARM_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${FRAMEFEED_ARM_SYSROOT}/usr/share/pkgconfig")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(FRAMEFEED_QEMU_ARM qemu-arm)
if(FRAMEFEED_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FRAMEFEED_QEMU_ARM} -L ${FRAMEFEED_ARM_SYSROOT})
endif()
