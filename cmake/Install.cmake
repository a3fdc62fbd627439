# Install rule of the application folder (see the top-level CMakeLists.txt).
# SH_INSTALL_APPDIR: where the folder goes, relative to the prefix.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(SH_INSTALL_APPDIR "${CMAKE_INSTALL_LIBDIR}/stratoharbor" CACHE STRING
    "Folder, relative to the install prefix, that receives the application folder")

# The folder is assembled at build time; it is copied as it is, so its
# executables keep finding their libraries and resources beside them.
install(DIRECTORY ${SH_APP_DIR}/ DESTINATION ${SH_INSTALL_APPDIR} USE_SOURCE_PERMISSIONS)
# The command on the user's PATH: a relative link into the folder, so the
# installed tree can itself be moved.
file(RELATIVE_PATH _sh_link_target "/${CMAKE_INSTALL_BINDIR}" "/${SH_INSTALL_APPDIR}/bin/stratoharbor")
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  file(REMOVE \"\${_bin}/stratoharbor\")
  file(CREATE_LINK \"${_sh_link_target}\" \"\${_bin}/stratoharbor\" SYMBOLIC)
  message(STATUS \"Installing: \${_bin}/stratoharbor -> ${_sh_link_target}\")
")
install(FILES ${CMAKE_SOURCE_DIR}/resources/stratoharbor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
