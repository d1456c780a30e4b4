# Installation. Default components: "framefeed", the library with its soname
# link, and "development", the public headers, the development link,
# framefeed.pc and the CMake package (find_package(framefeed) ->
# framefeed::framefeed). Component "platform", installed only on request
# (cmake --install BUILD --component platform): the platform stand-ins and the
# virtual camera with their headers, and the development tools, for
# development machines. The Debian packages are these three components.
include(CMakePackageConfigHelpers)

set(FRAMEFEED_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/framefeed)

# The C++ layer (core.hpp) computes chroma pitches with qpix_align: users of
# the target link the raster-memory library too, which the installed package
# finds as the platform's library (framefeed::qpix). The platform libraries that
# libframefeed needs may sit next to it, outside the linker's default folders
# (installs into a prefix).
target_link_libraries(framefeed INTERFACE $<BUILD_INTERFACE:qpix>
  $<INSTALL_INTERFACE:framefeed::qpix>)
target_link_options(framefeed INTERFACE
  $<INSTALL_INTERFACE:LINKER:-rpath-link,$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}>)

install(TARGETS framefeed EXPORT framefeedTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT framefeed NAMELINK_COMPONENT development)
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/framefeed
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(EXPORT framefeedTargets NAMESPACE framefeed:: DESTINATION ${FRAMEFEED_INSTALL_CMAKEDIR}
  COMPONENT development)

# The pkg-config files name the prefix the files are installed to, also one
# given only to the install (cmake --install BUILD --prefix DIR): they are
# written when they are installed, with plain paths.
foreach(_framefeed_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_framefeed_dir}}")
    set(FRAMEFEED_PC_${_framefeed_dir} "${CMAKE_INSTALL_${_framefeed_dir}}")
  else()
    set(FRAMEFEED_PC_${_framefeed_dir} "\${prefix}/${CMAKE_INSTALL_${_framefeed_dir}}")
  endif()
endforeach()
# framefeed_install_pc(NAME COMPONENT [EXCLUDE_FROM_ALL]): cmake/NAME.pc.in,
# with @FRAMEFEED_PC_PREFIX@ left for the install to fill in.
function(framefeed_install_pc name component)
  set(FRAMEFEED_PC_PREFIX "@FRAMEFEED_PC_PREFIX@")
  set(template ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc.in)
  set(written ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/${name}.pc.in ${template} @ONLY)
  install(CODE "
    get_filename_component(FRAMEFEED_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    configure_file(\"${template}\" \"${written}\" @ONLY)"
    COMPONENT ${component} ${ARGN})
  install(FILES ${written} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component}
    ${ARGN})
endfunction()
framefeed_install_pc(framefeed development)

configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/framefeedConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/framefeedConfig.cmake
  INSTALL_DESTINATION ${FRAMEFEED_INSTALL_CMAKEDIR})
# Releases under one soname only add to the interface, so any later 0.x
# serves a request for an earlier one (0.2 for find_package(framefeed 0.1)).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/framefeedConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/framefeedConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/framefeedConfigVersion.cmake
  DESTINATION ${FRAMEFEED_INSTALL_CMAKEDIR} COMPONENT development)

if(FRAMEFEED_BUILD_PLATFORM)
  install(TARGETS logger qpix resolution vcam
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform EXCLUDE_FROM_ALL)
  # The headers of the stand-ins and of the virtual camera's control API in a
  # folder of their own (framefeed-platform.pc, framefeed::vcam).
  file(GLOB _framefeed_platform_headers ${CMAKE_CURRENT_SOURCE_DIR}/platform/include/*.h)
  install(FILES ${_framefeed_platform_headers} ${CMAKE_CURRENT_SOURCE_DIR}/vcam/include/vcam.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/framefeed-platform COMPONENT platform EXCLUDE_FROM_ALL)
  framefeed_install_pc(framefeed-platform platform EXCLUDE_FROM_ALL)
  # The virtual camera's settings (its section of the README), which the
  # manual page of framefeed-grab points to.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/framefeed-tools COMPONENT platform EXCLUDE_FROM_ALL)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
