# Where `cmake --install` puts things, relative to any prefix; read before the subsystem
# folders, whose programs are compiled with the relative paths they look things up by.
#
#   bin/                              qvnstudio, qvnplay, qvnpack, qvnexport
#   lib/qvnstudio/                    qvnExporter.flx, which qvnexport finds from bin/
#   share/qvnstudio/examples/demo/    the sample demo (read-only once installed)
#   share/applications/, share/icons/hicolor/, share/man/man1/
include(GNUInstallDirs)

set(QVN_INSTALL_PLUGINDIR lib/qvnstudio)
set(QVN_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/qvnstudio/examples)
file(RELATIVE_PATH QVN_PLUGIN_DIR_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${QVN_INSTALL_PLUGINDIR})
