# The Debian package: `cmake --build build --target package` (or scripts/package) makes
# kelda-halcyon_<version>_<arch>.deb in the build folder. It installs the application bundle
# under /opt/kelda-halcyon (the layout the updater knows, marked as managed by the package
# manager so that it never replaces itself), launchers in /usr/bin, the desktop entry, the icon
# at the hicolor sizes, the AppStream metainfo, manual pages and the Debian documents.
# Everything of the package is the install component "package", which a plain
# `cmake --install` leaves out.
set(HALCYON_PACKAGE_MAINTAINER "岚桥澄明 <dev@keldahalcyon.cn>" CACHE STRING
    "Maintainer field of the Debian package")
set(HALCYON_HOMEPAGE "https://keldahalcyon.cn/" CACHE STRING "Homepage of the package")
set(HALCYON_SCREENSHOT_BASE_URL "https://dl.keldahalcyon.cn/screenshots/" CACHE STRING
    "Where the software centre finds the pictures of scripts/screenshot")

set(halcyon_package_sources ${CMAKE_CURRENT_LIST_DIR}/package)
set(halcyon_package_build ${CMAKE_BINARY_DIR}/package)
set(halcyon_opt "opt/kelda-halcyon")
# An ASCII folder name: CPack reads the files it hands to dpkg-shlibdeps from file(1), which
# escapes other names.
set(halcyon_bundle_install "${halcyon_opt}/kelda-halcyon.app")

# The release list is what the software centre and the Debian changelog show: its newest entry
# must be this version, with its date.
file(READ ${halcyon_package_sources}/com.kelda.halcyon.metainfo.xml.in halcyon_metainfo)
if(NOT halcyon_metainfo MATCHES "<release version=\"([^\"]+)\" date=\"([0-9-]+)\"")
  message(FATAL_ERROR "the metainfo lists no release")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the metainfo's newest release is ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}: add the release to the metainfo's list")
endif()
set(halcyon_release_day "${CMAKE_MATCH_2}")
# RFC 5322 date of the release day for the changelog's trailer.
execute_process(COMMAND date -u -R -d "${halcyon_release_day} 00:00:00"
  OUTPUT_VARIABLE halcyon_release_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

configure_file(${halcyon_package_sources}/com.kelda.halcyon.metainfo.xml.in
  ${halcyon_package_build}/com.kelda.halcyon.metainfo.xml @ONLY)
configure_file(${halcyon_package_sources}/copyright ${halcyon_package_build}/copyright @ONLY)
configure_file(${halcyon_package_sources}/changelog.in ${halcyon_package_build}/changelog @ONLY)
configure_file(${halcyon_package_sources}/kelda-halcyon.1 ${halcyon_package_build}/kelda-halcyon.1 @ONLY)
configure_file(${halcyon_package_sources}/kelda-token.1 ${halcyon_package_build}/kelda-token.1 @ONLY)

# Debian wants documents compressed the reproducible way (gzip -9n).
set(halcyon_package_gzipped)
foreach(document changelog kelda-halcyon.1 kelda-token.1)
  add_custom_command(OUTPUT ${halcyon_package_build}/${document}.gz
    COMMAND gzip -9nc ${halcyon_package_build}/${document} > ${halcyon_package_build}/${document}.gz
    DEPENDS ${halcyon_package_build}/${document} VERBATIM)
  list(APPEND halcyon_package_gzipped ${halcyon_package_build}/${document}.gz)
endforeach()

# The icon at the hicolor theme's sizes, drawn by the same painter as the window's logo.
set(halcyon_icon_sizes 16 22 24 32 48 64 128 256 512)
set(halcyon_icons)
foreach(size ${halcyon_icon_sizes})
  set(icon ${halcyon_package_build}/icons/${size}/kelda-halcyon.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${halcyon_package_build}/icons/${size}
    COMMAND halcyon-logo-painter ${size} ${icon}
    DEPENDS halcyon-logo-painter VERBATIM)
  list(APPEND halcyon_icons ${icon})
  install(FILES ${icon} DESTINATION usr/share/icons/hicolor/${size}x${size}/apps
    COMPONENT package EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(halcyon_package_files ALL DEPENDS ${halcyon_icons} ${halcyon_package_gzipped})

# The bundle, as the bundle target makes it, plus the package manager's mark.
install(FILES ${CMAKE_BINARY_DIR}/bundle/Info.plist ${halcyon_package_sources}/package-managed
  DESTINATION ${halcyon_bundle_install}/Contents COMPONENT package EXCLUDE_FROM_ALL)
install(TARGETS ${halcyon_bundle_programs} RUNTIME DESTINATION ${halcyon_bundle_install}/Contents/bin
  COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bundle/kelda-halcyon.desktop.in
  DESTINATION ${halcyon_bundle_install}/Contents/Resources COMPONENT package EXCLUDE_FROM_ALL)

# Launchers: links from the search path into the bundle (absolute, as links between top-level
# folders should be).
file(MAKE_DIRECTORY ${halcyon_package_build}/bin)
foreach(program kelda-halcyon kelda-token)
  file(CREATE_LINK "/${halcyon_bundle_install}/Contents/bin/${program}"
    ${halcyon_package_build}/bin/${program} SYMBOLIC)
  install(FILES ${halcyon_package_build}/bin/${program} DESTINATION usr/bin
    COMPONENT package EXCLUDE_FROM_ALL)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/src/desktop/resources/kelda-halcyon.desktop
  DESTINATION usr/share/applications COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${halcyon_package_build}/com.kelda.halcyon.metainfo.xml
  DESTINATION usr/share/metainfo COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${halcyon_package_build}/kelda-halcyon.1.gz ${halcyon_package_build}/kelda-token.1.gz
  DESTINATION usr/share/man/man1 COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${halcyon_package_build}/copyright ${halcyon_package_build}/changelog.gz
  DESTINATION usr/share/doc/kelda-halcyon COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION usr/share/doc/kelda-halcyon
  RENAME README COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${halcyon_package_sources}/lintian-overrides DESTINATION usr/share/lintian/overrides
  RENAME kelda-halcyon COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelda-halcyon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ready-made Linux ARM64 workspace in its own window")
# The synopsis is the summary; CPack indents the extended description itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A desktop application (岚桥澄明AI) that gives one user a Linux ARM64 virtual
machine, run by QEMU and shown in the application's own window. The workspace
comes from a signed pre-installed template (downloaded with resume), a
template folder on disk, or an installer ISO.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_OUTPUT_FILE_PREFIX "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALCYON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${HALCYON_HOMEPAGE}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The libraries come from the binaries; what the application runs rather than links comes here:
# the emulator with its firmware, the guest's NAT, and GStreamer's converters and a sink for a
# sound server or ALSA. The guest's screen reads the window's Wayland surface through Qt's private
# platform interface, which holds only for the Qt release it was built against (Debian's
# qt6-base-abi, provided by libqt6core6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-base-abi (= ${Qt6_VERSION}), qemu-system-arm, qemu-efi-aarch64, passt, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio | gstreamer1.0-alsa")
# Qt's Wayland plugin lets the window run natively on a Wayland session (XWayland otherwise).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# A Secret Service keyring may keep the node token; without one (or with one that cannot store
# it) a private file does. Only suggested: apt installs what a package recommends, and
# gnome-keyring brings a dozen packages, GTK and a PAM module that edits /etc/pam.d.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring | keepassxc")
include(CPack)
