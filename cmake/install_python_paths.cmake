# Install step: tells the installed Python package where the libraries are. The prefix is
# known only now (cmake --install --prefix); QV_LIBDIR and QV_PYTHON_INSTALL_DIR come from
# the build's install code.
set(libdir "${QV_LIBDIR}")
if(NOT IS_ABSOLUTE "${libdir}")
  set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
endif()
file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QV_PYTHON_INSTALL_DIR}/qvimorvik/_installed.py"
     "\"\"\"Written on installation: where the libraries are.\"\"\"\nLIBRARY_DIR = \"${libdir}\"\n")
