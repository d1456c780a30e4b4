# Installation of the Python package, component "python":
#   <python dir>/framefeed/__init__.py and _framefeed*.so
#   share/framefeed/python/framefeed-VERSION-TAG-TAG-PLATFORM.whl, the same
#   package as a wheel for virtual environments (pip install --no-index FILE)
#
# The python dir is chosen when the install runs, for the prefix it installs
# to, so that the prefix's Python finds the package:
#   FRAMEFEED_PYTHON_INSTALL_DIR, when given (relative to the prefix);
#   /usr: lib/python3/dist-packages, where Debian's python3 looks;
#   a prefix with its own bin/python3 (a virtual environment, say): that
#   interpreter's platlib;
#   /usr/local: lib/python3.X/dist-packages, where Debian's python3 looks;
#   any other: lib/python3.X/site-packages, to be put on PYTHONPATH.
# The install says where the package went and whether the build's Python
# finds it there.
set(FRAMEFEED_PYTHON_INSTALL_DIR "" CACHE STRING
  "Folder of the installed Python package, relative to the prefix (empty: chosen per prefix)")

# Installed modules find libframefeed through their run path (copies
# elsewhere, through _location.py).
set(_ff_rpath "$ORIGIN/../../..")
if(FRAMEFEED_PYTHON_LIBDIR_FROM_LIB)
  set(_ff_rpath "$ORIGIN/../../../${FRAMEFEED_PYTHON_LIBDIR_FROM_LIB}")
endif()
set_target_properties(framefeed_python PROPERTIES INSTALL_RPATH "${_ff_rpath}")

if(CMAKE_CROSSCOMPILING)
  set(_ff_platform linux_armv7l)
  set(_ff_can_run 0)
else()
  execute_process(COMMAND ${Python3_EXECUTABLE} -c
    "import sysconfig; print(sysconfig.get_platform().replace('-', '_').replace('.', '_'))"
    OUTPUT_VARIABLE _ff_platform OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(_ff_can_run 1)
endif()
string(REPLACE "." "" _ff_tag "cp${FRAMEFEED_PYTHON_VERSION}")
# The wheel is packed by the build machine's Python.
find_program(FRAMEFEED_BUILD_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(FRAMEFEED_BUILD_PYTHON NAMES python3)

install(CODE "
  set(_ff_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  get_filename_component(_ff_prefix \"\${_ff_prefix}\" ABSOLUTE)
  set(_ff_python \"${FRAMEFEED_PYTHON}\")
  set(FRAMEFEED_INSTALL_PYTHONDIR \"${FRAMEFEED_PYTHON_INSTALL_DIR}\")
  if(NOT FRAMEFEED_INSTALL_PYTHONDIR)
    if(_ff_prefix STREQUAL \"/usr\")
      set(FRAMEFEED_INSTALL_PYTHONDIR lib/python3/dist-packages)
    elseif(\"${_ff_can_run}\" STREQUAL \"1\" AND EXISTS \"\${_ff_prefix}/bin/python3\")
      set(_ff_python \"\${_ff_prefix}/bin/python3\")
      execute_process(COMMAND \"\${_ff_python}\" -c \"import sysconfig; print(sysconfig.get_path('platlib'))\"
        OUTPUT_VARIABLE _ff_platlib OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _ff_rc)
      if(_ff_rc EQUAL 0 AND _ff_platlib MATCHES \"^\${_ff_prefix}/\")
        file(RELATIVE_PATH FRAMEFEED_INSTALL_PYTHONDIR \"\${_ff_prefix}\" \"\${_ff_platlib}\")
      endif()
    endif()
  endif()
  if(NOT FRAMEFEED_INSTALL_PYTHONDIR)
    if(_ff_prefix STREQUAL \"/usr/local\")
      set(FRAMEFEED_INSTALL_PYTHONDIR lib/python${FRAMEFEED_PYTHON_VERSION}/dist-packages)
    else()
      set(FRAMEFEED_INSTALL_PYTHONDIR lib/python${FRAMEFEED_PYTHON_VERSION}/site-packages)
    endif()
  endif()
" COMPONENT python)
install(TARGETS framefeed_python LIBRARY DESTINATION "\${FRAMEFEED_INSTALL_PYTHONDIR}/framefeed"
  COMPONENT python)
install(FILES framefeed/__init__.py DESTINATION "\${FRAMEFEED_INSTALL_PYTHONDIR}/framefeed"
  COMPONENT python)
install(CODE "
  set(_ff_dir \"\${_ff_prefix}/\${FRAMEFEED_INSTALL_PYTHONDIR}\")
  # Outside /usr the package says where its library is, for copies of it
  # (the wheel's) that its run path does not lead there.
  set(_ff_location \"\$ENV{DESTDIR}\${_ff_dir}/framefeed/_location.py\")
  if(_ff_prefix STREQUAL \"/usr\")
    file(REMOVE \"\${_ff_location}\")
  else()
    message(STATUS \"Installing: \${_ff_location}\")
    file(WRITE \"\${_ff_location}\" \"# Where the library of this install is; written by the install.\\n\"
      \"LIBDIR = \\\"\${_ff_prefix}/${CMAKE_INSTALL_LIBDIR}\\\"\\n\")
  endif()
  execute_process(COMMAND \"${FRAMEFEED_BUILD_PYTHON}\"
    \"${CMAKE_CURRENT_SOURCE_DIR}/tools/make_wheel.py\" \"\$ENV{DESTDIR}\${_ff_dir}/framefeed\"
    \"\$ENV{DESTDIR}\${_ff_prefix}/${CMAKE_INSTALL_DATADIR}/framefeed/python\" ${PROJECT_VERSION}
    ${_ff_tag} ${_ff_platform}
    OUTPUT_VARIABLE _ff_wheel OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS \"Installing: \${_ff_wheel}\")
  set(_ff_found \"\")
  if(\"${_ff_can_run}\" STREQUAL \"1\" AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND \"\${_ff_python}\" -c
      \"import sys, os; print(any(os.path.realpath(p) == os.path.realpath(sys.argv[1]) for p in sys.path))\"
      \"\${_ff_dir}\" OUTPUT_VARIABLE _ff_found OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(_ff_found STREQUAL True)
    message(STATUS \"framefeed's Python package is in \${_ff_dir}, where \${_ff_python} finds it\")
  elseif(_ff_found STREQUAL False)
    message(STATUS \"framefeed's Python package is in \${_ff_dir}, which \${_ff_python} does not \"
                   \"search: run it with PYTHONPATH=\${_ff_dir}\")
  else()
    message(STATUS \"framefeed's Python package is in \${_ff_dir}\")
  endif()
" COMPONENT python)
