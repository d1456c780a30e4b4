# Debian packages (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/package does both):
#   libframefeed0      component "framefeed": the library, named after its soname
#   libframefeed-dev   component "development": headers, pkg-config, CMake package
#   framefeed-tools    component "platform": the platform stand-ins, the virtual
#                      camera, framefeed-grab and its manual
#   gstreamer1.0-framefeed  component "gstreamer": the GStreamer plugin
#                      (framefeedsrc), when built (-DFRAMEFEED_WITH_GSTREAMER=ON)
# libframefeed needs the platform's liblogger.so.0, libqpix.so.0 and
# libresolution.so. On the camera the platform brings them; on a PC the
# stand-ins in framefeed-tools do. The library's package therefore depends on
# the virtual package framefeed-platform, which framefeed-tools provides and
# a package of the camera's own libraries can provide as well.

get_target_property(_framefeed_soversion framefeed SOVERSION)
set(FRAMEFEED_RUNTIME_PACKAGE libframefeed${_framefeed_soversion})

# Licence and changelog, as Debian wants them: /usr/share/doc/PACKAGE/copyright
# and changelog.Debian.gz (compressed without name or time, so that builds
# of the same tree give the same bytes).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog.in
  ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
  RESULT_VARIABLE _gzip_result)
if(NOT _gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the Debian changelog")
endif()
set(_framefeed_packages ${FRAMEFEED_RUNTIME_PACKAGE}:framefeed libframefeed-dev:development
  framefeed-tools:platform)
if(TARGET gstframefeed)
  list(APPEND _framefeed_packages gstreamer1.0-framefeed:gstreamer)
endif()
foreach(_pkg_component ${_framefeed_packages})
  string(REPLACE ":" ";" _pkg_component ${_pkg_component})
  list(GET _pkg_component 0 _pkg)
  list(GET _pkg_component 1 _component)
  set(_exclude)
  if(_component STREQUAL platform)
    set(_exclude EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright
    ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg} COMPONENT ${_component} ${_exclude})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME framefeed)
set(CPACK_PACKAGE_VENDOR "framefeed developers")
set(CPACK_PACKAGE_CONTACT "framefeed developers <framefeed@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description begins with its own summary line; CPack would
# put the project's in front of it unless that stays at CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL framefeed development platform)
if(TARGET gstframefeed)
  list(APPEND CPACK_COMPONENTS_ALL gstreamer)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The packages with shared libraries run ldconfig through dpkg's trigger
# (CPack's postinst calls it too, which is harmless).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FRAMEFEED_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers)

# Architecture: the target's, also in cross builds.
find_program(FRAMEFEED_DPKG_ARCHITECTURE dpkg-architecture)
if(CMAKE_CROSSCOMPILING AND FRAMEFEED_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${FRAMEFEED_DPKG_ARCHITECTURE} -q DEB_HOST_ARCH
    -t ${CMAKE_LIBRARY_ARCHITECTURE} OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Dependencies on the system's libraries: dpkg-shlibdeps, natively. It knows
# only the libraries of the build machine's architecture, so cross builds
# declare them: the versions that the armhf packages' symbols files give for
# the symbols the cross-built files use (arm-linux-gnueabihf-objdump -T;
# libvcam needs GLIBC_2.34 and GLIBCXX_3.4.29, framefeed-grab GLIBCXX_3.4.30,
# libframefeed GLIBC_2.27 and __cxa_throw_bad_array_new_length, libstdc++6
# 4.3 on armhf, all GCC_3.5), and the versions of the shlibs files of libpng
# and zlib (framefeed-grab uses no symbol of zlib, but links it). The
# plugin's GLib and GStreamer versions are those of the native build: their
# symbols files are the same on both architectures. scripts/package armhf
# checks all of them with dpkg-shlibdeps and the armhf symbols files.
# The platform libraries and libframefeed are this project's own: they are
# declared below, so the search merely needs to find them in the package.
if(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
  foreach(_lib framefeed logger qpix resolution)
    get_target_property(_imported ${_lib} IMPORTED)
    if(_imported)
      get_target_property(_dir ${_lib} IMPORTED_LOCATION)
      get_filename_component(_dir "${_dir}" DIRECTORY)
    else()
      get_target_property(_dir ${_lib} BINARY_DIR)
    endif()
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_dir}")
  endforeach()
  set(_framefeed_system_depends)
  set(_framefeed_tools_system_depends)
  set(_framefeed_gst_system_depends)
else()
  set(_framefeed_system_depends "libc6 (>= 2.27)" "libgcc-s1 (>= 3.5)" "libstdc++6 (>= 4.3)")
  set(_framefeed_gst_system_depends "libc6 (>= 2.17)" "libgcc-s1 (>= 3.5)"
    "libglib2.0-0 (>= 2.37.3)" "libgstreamer-plugins-base1.0-0 (>= 1.0.0)"
    "libgstreamer1.0-0 (>= 1.14.0)" "libstdc++6 (>= 5)")
  set(_framefeed_tools_system_depends "libc6 (>= 2.34)" "libgcc-s1 (>= 3.5)" "libstdc++6 (>= 11)")
  if(TARGET vcam)
    get_target_property(_vcam_libraries vcam LINK_LIBRARIES)
    if("PNG::PNG" IN_LIST _vcam_libraries)
      list(APPEND _framefeed_tools_system_depends "libpng16-16 (>= 1.6.2-1)")
    endif()
  endif()
  # framefeed-grab goes with the virtual camera into framefeed-tools, or
  # with the library (a build for the camera). Its versions are the higher
  # ones: they replace the package's own.
  if(TARGET framefeed-grab)
    if(TARGET vcam AND FRAMEFEED_GRAB_VCAM)
      set(_grab_package _framefeed_tools_system_depends)
    else()
      set(_grab_package _framefeed_system_depends)
    endif()
    foreach(_depend "libc6 (>= 2.34)" "libgcc-s1 (>= 3.5)" "libstdc++6 (>= 12)"
                    "libpng16-16 (>= 1.6.2-1)" "zlib1g (>= 1:1.1.4)")
      string(REGEX REPLACE " .*" "" _name "${_depend}")
      set(_kept)
      foreach(_have IN LISTS ${_grab_package})
        string(REGEX REPLACE " .*" "" _have_name "${_have}")
        if(NOT _have_name STREQUAL _name)
          list(APPEND _kept "${_have}")
        endif()
      endforeach()
      set(${_grab_package} ${_kept} "${_depend}")
    endforeach()
  endif()
  list(JOIN _framefeed_system_depends ", " _framefeed_system_depends)
  list(JOIN _framefeed_tools_system_depends ", " _framefeed_tools_system_depends)
  list(JOIN _framefeed_gst_system_depends ", " _framefeed_gst_system_depends)
endif()

set(CPACK_DEBIAN_FRAMEFEED_PACKAGE_NAME ${FRAMEFEED_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_FRAMEFEED_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FRAMEFEED_PACKAGE_DEPENDS "framefeed-platform")
if(_framefeed_system_depends)
  string(PREPEND CPACK_DEBIAN_FRAMEFEED_PACKAGE_DEPENDS "${_framefeed_system_depends}, ")
endif()
set(CPACK_DEBIAN_FRAMEFEED_DESCRIPTION "camera frames for computer-vision applications
libframefeed hands the frames of the camera's luma (VCA) and YCbCr
channels to applications, with wall-clock capture times, and converts
exactly between planar RGB and full-range YCbCr.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libframefeed-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "pkg-config, cmake, libopencv-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS framefeed)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "camera frames for computer-vision applications - development files
The C headers of libframefeed, its header-only C++ layer and OpenCV
views, the pkg-config file and the CMake package (find_package(framefeed)).")

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME framefeed-tools)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_PROVIDES "framefeed-platform")
set(CPACK_COMPONENT_PLATFORM_DEPENDS framefeed)
if(_framefeed_tools_system_depends)
  set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "${_framefeed_tools_system_depends}")
endif()
if(TARGET framefeed-grab)
  set(_framefeed_tools_grab " and framefeed-grab, which grabs
frames into image files")
else()
  set(_framefeed_tools_grab)
endif()
set(CPACK_DEBIAN_PLATFORM_DESCRIPTION "camera frames for computer-vision applications - development machine tools
Stand-ins for the camera platform's logging, raster-memory and resolution
libraries and the virtual camera libvcam.so (a stand-in for the camera's
driver, to preload into any program)${_framefeed_tools_grab}.")

# The plugin goes where GStreamer looks for plugins (pluginsdir of
# gstreamer-1.0); it needs the library, and the platform's logging and
# raster-memory libraries that the library's package brings in.
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-framefeed)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
set(CPACK_COMPONENT_GSTREAMER_DEPENDS framefeed)
if(_framefeed_gst_system_depends)
  # Like the library, on the platform's logging and raster-memory libraries.
  set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "${_framefeed_gst_system_depends}, framefeed-platform")
endif()
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SUGGESTS "gstreamer1.0-tools, gstreamer1.0-plugins-base")
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "camera frames for computer-vision applications - GStreamer plugin
The element framefeedsrc: a live source of the camera's luma (VCA) and
YCbCr frames for any GStreamer pipeline, and so for OpenCV's VideoCapture
and Python through an appsink. Frames pass without a copy, with their
strides in a GstVideoMeta and their wall-clock capture times.")

include(CPack)
