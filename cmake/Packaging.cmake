# Desktop integration and the Debian package: `cmake --install` puts the
# wallet, its desktop entry (which also claims wc: and ethereum: links), its
# icons and its AppStream metadata under the prefix; `cpack -G DEB` packs
# exactly that. The devnet, the tests and the build tree are never installed.
include(GNUInstallDirs)

set(TALOXEN_APP_ID "network.taloxen.wallet")
set(TALOXEN_PRODUCT_NAME "Taloxen Wallet")
set(TALOXEN_EXECUTABLE_NAME "taloxen-wallet")
string(TIMESTAMP TALOXEN_RELEASE_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH

set(_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${_linux}/${TALOXEN_APP_ID}.desktop.in ${_out}/${TALOXEN_APP_ID}.desktop @ONLY)
configure_file(${_linux}/${TALOXEN_APP_ID}.metainfo.xml.in ${_out}/${TALOXEN_APP_ID}.metainfo.xml
               @ONLY)

# The icon at the usual hicolor sizes, rendered from the brand mark.
set(TALOXEN_ICON_SIZES 16 24 32 48 64 128 256 512)
find_program(TALOXEN_RSVG_CONVERT rsvg-convert)
if(TARGET taloxen_wallet_desktop AND NOT TALOXEN_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin) renders the wallet's icons")
endif()
set(_icons "")
foreach(_size ${TALOXEN_ICON_SIZES})
  set(_png ${_out}/icons/${_size}/${TALOXEN_APP_ID}.png)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${_size}
    COMMAND ${TALOXEN_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${_linux}/${TALOXEN_APP_ID}.svg
    DEPENDS ${_linux}/${TALOXEN_APP_ID}.svg
    COMMENT "Rendering the ${_size}px icon"
    VERBATIM)
  list(APPEND _icons ${_png})
endforeach()

if(NOT TARGET taloxen_wallet_desktop)
  return()
endif()
add_custom_target(taloxen_desktop_icons ALL DEPENDS ${_icons})

install(PROGRAMS $<TARGET_FILE:taloxen_wallet_desktop> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${TALOXEN_EXECUTABLE_NAME})
# The headless runner beside it: the window program hands --invoke and
# --session to this name in its own folder.
install(PROGRAMS $<TARGET_FILE:taloxen_wallet_runner> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME ${TALOXEN_EXECUTABLE_NAME}-runner)
# A renamed program is not a target install, which CPACK_STRIP_FILES strips:
# strip them here (the debug information stays in the build tree).
foreach(_program ${TALOXEN_EXECUTABLE_NAME} ${TALOXEN_EXECUTABLE_NAME}-runner)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${_program}\")
    endif()")
endforeach()
install(FILES ${_out}/${TALOXEN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_out}/${TALOXEN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_linux}/${TALOXEN_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size ${TALOXEN_ICON_SIZES})
  install(FILES ${_out}/icons/${_size}/${TALOXEN_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()

# ---- the Debian package ----
set(CPACK_PACKAGE_NAME ${TALOXEN_EXECUTABLE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Taloxen")
set(CPACK_PACKAGE_CONTACT "Taloxen Wallet developers <wallet@taloxen.network>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quantum-safe wallet for the Taloxen network")
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop wallet with post-quantum (ML-DSA-65 and hash-based) accounts, transfer simulation and review, and ethereum: / wc: link handling.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${CPACK_PACKAGE_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Secrets are kept in the Secret Service: recommend a provider.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://taloxen.network/")
set(CPACK_GENERATOR DEB)
include(CPack)
