# Debian packages (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/package does both, natively or from
# the cross build for armhf). One package per install component:
#   libframefeed0      component "framefeed": the library, named after its soname
#   libframefeed-dev   component "development": headers, pkg-config, CMake package
#   framefeed-tools    component "platform": the platform stand-ins, the virtual
#                      camera, framefeed-grab and framefeed-serve with their manuals
#   gstreamer1.0-framefeed  component "gstreamer": the GStreamer plugin
#                      (framefeedsrc), when built (-DFRAMEFEED_WITH_GSTREAMER=ON)
#   python3-framefeed  component "python": the Python package framefeed and its
#                      wheel, when built (-DFRAMEFEED_WITH_PYTHON=ON)
#
# A new package:
#   1. install its files with COMPONENT <component> where they are built
#      (EXCLUDE_FROM_ALL unless a plain cmake --install is to install them);
#      a new file of an existing package needs only this step;
#   2. declare it below with framefeed_debian_package(), under if(TARGET ...)
#      when it is optional;
#   3. add its name to the list in scripts/run-tests (framefeed's installed
#      packages) and to tests/install/check-install.sh if it is to be tried there.
# Depends on the system's libraries are never written here: dpkg-shlibdeps
# derives them from each package's ELF files, natively from this machine's
# dpkg database, and in a cross build from the database of the target's root
# (FRAMEFEED_ARM_SYSROOT, made by scripts/armhf-sysroot), through the wrapper
# cmake/debian/dpkg-shlibdeps.in. Declare only what it cannot see: this
# project's own packages (COMPONENTS) and what a package needs without
# linking it (DEPENDS: the platform below, an interpreter for a module).
#
# libframefeed needs the platform's liblogger.so.0, libqpix.so.0 and
# libresolution.so. On the camera the platform brings them; on a PC the
# stand-ins in framefeed-tools do. The packages that link them therefore
# depend on the virtual package framefeed-platform, which framefeed-tools
# provides and a package of the camera's own libraries can provide as well.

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

# framefeed_debian_package(<component> NAME <package> SECTION <section>
#   DESCRIPTION <summary line, then the long description>
#   [COMPONENTS <components this one needs>...] [DEPENDS <Depends text>]
#   [PROVIDES <text>] [SUGGESTS <text>] [CONTROL_EXTRA <files>...] [EXCLUDE_FROM_ALL])
# Declares the package of an install component, with its copyright and
# changelog; EXCLUDE_FROM_ALL as the component's files are installed.
set(CPACK_COMPONENTS_ALL)
function(framefeed_debian_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL"
    "NAME;SECTION;DESCRIPTION;DEPENDS;PROVIDES;SUGGESTS" "COMPONENTS;CONTROL_EXTRA")
  if(NOT arg_NAME OR NOT arg_SECTION OR NOT arg_DESCRIPTION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "framefeed_debian_package(${component}): NAME, SECTION and DESCRIPTION, "
                        "and no other arguments than those listed (${arg_UNPARSED_ARGUMENTS})")
  endif()
  set(exclude)
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright
    ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${arg_NAME} COMPONENT ${component} ${exclude})
  string(TOUPPER ${component} upper)
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${arg_NAME} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${arg_DESCRIPTION}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DEPENDS ${arg_COMPONENTS} PARENT_SCOPE)
  foreach(field DEPENDS PROVIDES SUGGESTS)
    if(arg_${field})
      set(CPACK_DEBIAN_${upper}_PACKAGE_${field} "${arg_${field}}" PARENT_SCOPE)
    endif()
  endforeach()
  if(arg_CONTROL_EXTRA)
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${arg_CONTROL_EXTRA} PARENT_SCOPE)
  endif()
endfunction()

# The packages with shared libraries run ldconfig through dpkg's trigger
# (CPack's postinst calls it too, which is harmless).
set(_framefeed_ldconfig ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers)

framefeed_debian_package(framefeed NAME ${FRAMEFEED_RUNTIME_PACKAGE} SECTION libs
  DEPENDS framefeed-platform CONTROL_EXTRA ${_framefeed_ldconfig}
  DESCRIPTION "camera frames for computer-vision applications
libframefeed hands the frames of the camera's luma (VCA) and YCbCr
channels to applications, with wall-clock capture times, and converts
exactly between planar RGB and full-range YCbCr.")

framefeed_debian_package(development NAME libframefeed-dev SECTION libdevel
  COMPONENTS framefeed SUGGESTS "pkg-config, cmake, libopencv-dev"
  DESCRIPTION "camera frames for computer-vision applications - development files
The C headers of libframefeed, its header-only C++ layer and OpenCV
views, the pkg-config file and the CMake package (find_package(framefeed)).")

# The tools that are built, each with its line of the description.
set(_framefeed_tools_text)
if(TARGET framefeed-grab)
  string(APPEND _framefeed_tools_text "
framefeed-grab grabs frames into image files or a Y4M stream.")
endif()
if(TARGET framefeed-serve)
  string(APPEND _framefeed_tools_text "
framefeed-serve serves the camera's live picture to a web browser (MJPEG).")
endif()
framefeed_debian_package(platform NAME framefeed-tools SECTION devel EXCLUDE_FROM_ALL
  COMPONENTS framefeed PROVIDES framefeed-platform CONTROL_EXTRA ${_framefeed_ldconfig}
  DESCRIPTION "camera frames for computer-vision applications - development machine tools
Stand-ins for the camera platform's logging, raster-memory and resolution
libraries and the virtual camera libvcam.so (a stand-in for the camera's
driver, to preload into any program).${_framefeed_tools_text}")

# The plugin goes where GStreamer looks for plugins (pluginsdir of
# gstreamer-1.0). Like the library, it links the platform's logging and
# raster-memory libraries.
if(TARGET gstframefeed)
  framefeed_debian_package(gstreamer NAME gstreamer1.0-framefeed SECTION video
    COMPONENTS framefeed DEPENDS framefeed-platform
    SUGGESTS "gstreamer1.0-tools, gstreamer1.0-plugins-base"
    DESCRIPTION "camera frames for computer-vision applications - GStreamer plugin
The element framefeedsrc: a live source of the camera's luma (VCA) and
YCbCr frames for any GStreamer pipeline, and so for OpenCV's VideoCapture
and Python through an appsink. Frames pass without a copy, with their
strides in a GstVideoMeta and their wall-clock capture times.")
endif()

# The Python package: its module links libframefeed and the platform's
# logging and raster-memory libraries, and runs in the Python it was built
# for, whose numpy makes its arrays. The wheel in /usr/share/framefeed/python
# carries the same package into virtual environments.
if(TARGET framefeed_python)
  string(REGEX MATCH "^[0-9]+" _framefeed_py_major ${FRAMEFEED_PYTHON_VERSION})
  string(REGEX MATCH "[0-9]+$" _framefeed_py_minor ${FRAMEFEED_PYTHON_VERSION})
  math(EXPR _framefeed_py_next "${_framefeed_py_minor} + 1")
  framefeed_debian_package(python NAME python3-framefeed SECTION python
    COMPONENTS framefeed
    DEPENDS "framefeed-platform, python3 (>= ${FRAMEFEED_PYTHON_VERSION}~), python3 (<< ${_framefeed_py_major}.${_framefeed_py_next}), python3-numpy"
    SUGGESTS "python3-opencv"
    DESCRIPTION "camera frames for computer-vision applications - Python 3 module
The module framefeed: loaders of the camera's luma (VCA) and YCbCr frames
whose planes numpy reads in place (read-only arrays with the planes' own
strides, no copy), timed and woken loads, several cameras in one wait or an
asyncio loop, and the exact conversion to and from BGR and RGB images.")
endif()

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

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Architecture: the target's, also in cross builds.
find_program(FRAMEFEED_DPKG_ARCHITECTURE dpkg-architecture)
if(CMAKE_CROSSCOMPILING AND FRAMEFEED_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${FRAMEFEED_DPKG_ARCHITECTURE} -q DEB_HOST_ARCH
    -t ${CMAKE_LIBRARY_ARCHITECTURE} OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Depends on the system's libraries: dpkg-shlibdeps. This project's own
# libraries (the platform's and libframefeed, from this build tree or from
# the camera's SDK) have no entry in any dpkg database: the packages above
# declare them, so the search merely needs to find them.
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
# In a cross build CPack finds the wrapper first: dpkg-shlibdeps for the
# target's architecture, on the root's database.
if(CMAKE_CROSSCOMPILING)
  find_program(FRAMEFEED_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT FRAMEFEED_DPKG_SHLIBDEPS)
    set(FRAMEFEED_DPKG_SHLIBDEPS /usr/bin/dpkg-shlibdeps)
  endif()
  set(FRAMEFEED_DEB_HOST_ARCH "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
  set(FRAMEFEED_DEB_HOST_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
  set(_framefeed_wrapper_dir ${CMAKE_CURRENT_BINARY_DIR}/debian/cross)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/dpkg-shlibdeps.in
    ${_framefeed_wrapper_dir}/dpkg-shlibdeps @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/cpack-project.cmake
    "list(PREPEND CMAKE_PROGRAM_PATH \"${_framefeed_wrapper_dir}\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/cpack-project.cmake)
endif()

include(CPack)
