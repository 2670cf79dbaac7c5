# The installed layout (cmake/QvnInstall.cmake names its folders) and the Debian package CPack
# makes of it (scripts/package.sh). Read after every subsystem folder, whose targets it installs.
#
# Sections: the programs and the plug-in; the sample demo; the desktop entry and icons; the
# manual pages; the Debian package.

# --- the programs and the plug-in ---

install(TARGETS qvnstudio qvnplay qvnpack qvnexport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qvnExporter LIBRARY DESTINATION ${QVN_INSTALL_PLUGINDIR})

# --- the sample demo ---

# The scene caches are made by the first load, in the user's cache folder once installed; a
# build tree's would be this machine's leftovers.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo DESTINATION ${QVN_INSTALL_EXAMPLESDIR}
        PATTERN scenesbin EXCLUDE PATTERN ".*" EXCLUDE)

# --- the desktop entry and icons ---

install(FILES ${PROJECT_SOURCE_DIR}/packaging/qvnstudio.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons FILES_MATCHING PATTERN "*.png")

# --- the manual pages ---

# Made from each program's --help and --version by help2man, with the sections --help has no
# place for (examples, files, environment) from packaging/man/PROGRAM.h2m; compressed as Debian
# keeps them. A sanitizer build's programs must not fail the page on a leak report.
find_program(QVN_HELP2MAN help2man)
if(QVN_HELP2MAN)
  set(qvn_man_pages)
  foreach(entry IN ITEMS
      "qvnstudio|the demo studio: effects on a timeline of sixteen layers, in step with the music"
      "qvnplay|play, check and render demos made with qvnstudio"
      "qvnpack|make a release folder of a demo"
      "qvnexport|convert a 3D scene into the engine's text scene format")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 LC_ALL=C
        ${QVN_HELP2MAN} --no-info --section=1 --name=${summary}
        "--source=qvnstudio ${PROJECT_VERSION}" "--manual=qvnstudio manual"
        --include=${include} --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${include}
      COMMENT "Manual page ${program}(1)"
      VERBATIM)
    list(APPEND qvn_man_pages ${page}.gz)
  endforeach()
  add_custom_target(qvn_man_pages ALL DEPENDS ${qvn_man_pages})
  install(FILES ${qvn_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found (scripts/deps.sh installs it): no manual pages are built"
                  " or installed")
endif()

# --- the Debian package ---

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvnstudio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "qvnstudio maintainers <qvnstudio@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "demo studio, player and scene exporter")
# The synopsis line is the summary's; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "qvnstudio lays a demo's effects (music, beat detection, pictures, video, 3D\n"
  "scenes, post-processing, fragment shaders) on a timeline of sixteen layers and\n"
  "previews them in step with the music. qvnplay plays, checks and renders demos\n"
  "(stills, frames, videos) with or without a window, qvnpack makes release\n"
  "folders and qvnexport converts 3D scenes. A sample demo is included.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs open with dlopen, which dpkg-shlibdeps cannot see: Qt's X11 platform
# plug-in, and Mesa's GL, GLX and EGL drivers behind the vendor-neutral loaders the binaries
# link.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libgl1-mesa-dri, libglx-mesa0, libegl-mesa0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# --- tests ---

if(QVN_TESTS)
  # The layout `cmake --install` gives, run from a temporary prefix.
  add_test(NAME install_layout
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/tests/install_layout_test.sh ${CMAKE_BINARY_DIR}
      ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} $<TARGET_FILE:qvn_make_scenes>)
  qvn_test_properties(e2e properties)
  set_tests_properties(install_layout PROPERTIES ${properties})
endif()

if(QVN_TESTS)
  # The package on a clean Debian 12 root: apt installs it with what it needs, the programs run
  # as a user, the purge leaves nothing. Exits 77 where the machine cannot run it (no root, no
  # private mount namespace, no mirror). The first run builds the cached root and fills apt's
  # download cache, a few minutes; later runs install from it.
  add_test(NAME package_clean_root_debian12
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/tests/clean_root_test.sh ${CMAKE_BINARY_DIR}
      ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_clean_root_debian12 PROPERTIES
    LABELS "e2e;release-env" TIMEOUT 1800 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()
