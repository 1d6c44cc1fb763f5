# Install rules and the Debian package (cpack -G DEB). The layout under the prefix:
#   bin/suvane, bin/suvane-replay
#   share/suvane/help.htm                      (the program looks here when no help.htm lies beside it)
#   share/applications/<id>.desktop, share/metainfo/<id>.metainfo.xml
#   share/icons/hicolor/{scalable,NxN}/apps/<id>.{svg,png}
include(GNUInstallDirs)

# Where the project publishes: set both when building a package for release. The screenshot
# is resources/desktop/screenshot-main-window.png; the defaults are placeholders.
set(SUVANE_SCREENSHOT_URL "https://example.org/suvane/screenshot-main-window.png" CACHE STRING
  "Where the screenshot named in the AppStream metainfo is published")
set(SUVANE_PACKAGE_MAINTAINER "The Suvane Authors <suvane@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")

set(desktop_dir ${PROJECT_BINARY_DIR}/desktop)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/suvane.desktop.in
  ${desktop_dir}/${SUVANE_DESKTOP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/suvane.metainfo.xml.in
  ${desktop_dir}/${SUVANE_DESKTOP_ID}.metainfo.xml @ONLY)

# The build keeps the name "Suvane"; installed, the command is "suvane". A renamed file is not
# a target to CMake, so "--strip" (and the package) strip it here.
install(PROGRAMS $<TARGET_FILE:Suvane> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME suvane)
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/suvane\")
endif()")
install(TARGETS suvane-replay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/help.htm DESTINATION ${CMAKE_INSTALL_DATADIR}/suvane)
install(FILES ${desktop_dir}/${SUVANE_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop_dir}/${SUVANE_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${SUVANE_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${SUVANE_DESKTOP_ID}.svg)
foreach(size ${SUVANE_ICON_SIZES})
  install(FILES ${SUVANE_ICON_PNG_DIR}/suvane-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${SUVANE_DESKTOP_ID}.png)
endforeach()

# The documents of an installed program: the manual pages, the licence as the package's
# copyright file (machine-readable format) and the changelog, compressed as Debian wants them
# (gzip -n: the same bytes on every build).
set(doc_dir ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${doc_dir})
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text "${licence_text}")
string(REGEX MATCH "Copyright \\(c\\) [^\n]*" licence_holder "${licence_text}")
string(REGEX REPLACE "^Copyright \\(c\\) " "" licence_holder "${licence_holder}")
file(WRITE ${doc_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Suvane\n\n"
  "Files: *\n"
  "Copyright: ${licence_holder}\n"
  "License: Expat\n"
  " ${licence_text}\n")
configure_file(${PROJECT_SOURCE_DIR}/resources/doc/changelog.in ${doc_dir}/changelog @ONLY)
set(compressed_docs)
foreach(page suvane.1 suvane-replay.1)
  configure_file(${PROJECT_SOURCE_DIR}/resources/doc/${page} ${doc_dir}/${page} @ONLY)
endforeach()
foreach(doc suvane.1 suvane-replay.1 changelog)
  add_custom_command(OUTPUT ${doc_dir}/${doc}.gz
    COMMAND gzip -9 -n -c ${doc_dir}/${doc} > ${doc_dir}/${doc}.gz
    DEPENDS ${doc_dir}/${doc} VERBATIM)
  list(APPEND compressed_docs ${doc_dir}/${doc}.gz)
endforeach()
add_custom_target(suvane_docs ALL DEPENDS ${compressed_docs})
install(FILES ${doc_dir}/suvane.1.gz ${doc_dir}/suvane-replay.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/suvane)

# The Debian package. Its library dependencies come from dpkg-shlibdeps; what the program
# loads by name at run time is added by hand: the GStreamer elements (videoconvert, appsrc,
# appsink, audiotestsrc, decodebin from the base set; v4l2src, avimux, jpegenc, autoaudiosink
# from the good set), Qt's platform plugins and Japanese translations, and the font the
# picture's texts and the dialogs ask for; the decoders of the compressed cameras and files
# (libav: H.264, H.265, MPEG-4), the RTSP and Matroska elements (good), the H.264 encoder of
# the recordings (x264enc, ugly) and the stream parsers that decodebin plugs before a decoder
# (h264parse, h265parse, mpeg4videoparse: bad).
set(CPACK_PACKAGE_NAME suvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Suvane Authors")
set(CPACK_PACKAGE_CONTACT "${SUVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "webcam motion monitor")
set(CPACK_PACKAGE_DESCRIPTION
  "Suvane shows the live picture of a webcam, a network camera or a video file\n"
  "and frames what moves in it. It sounds an alarm when movement starts, records\n"
  "short clips by itself when enough moves, saves stills and video on demand and\n"
  "limits detection to areas dragged over the picture. Its user interface is\n"
  "Japanese. suvane-replay runs the same detection on recorded video.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, qt6-qpa-plugins, qt6-translations-l10n, fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-pulseaudio | gstreamer1.0-alsa, xdg-utils")
include(CPack)
