# The guest display speaks SPICE through spice-client-glib.
pkg_check_modules(SPICE REQUIRED IMPORTED_TARGET spice-client-glib-2.0)
target_link_libraries(workspace_desktop_display PRIVATE PkgConfig::SPICE)

# On Wayland the guest's screen asks the compositor for its key combinations through the
# keyboard-shortcuts-inhibit protocol: its client code is generated from wayland-protocols' XML,
# and the window's surface and seat come from Qt's platform native interface (Qt's private API).
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(wayland_protocols_dir wayland-protocols pkgdatadir)
pkg_get_variable(wayland_scanner wayland-scanner wayland_scanner)
if(NOT wayland_protocols_dir OR NOT wayland_scanner)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are needed (scripts/setup installs them)")
endif()
set(shortcuts_inhibit_xml
  ${wayland_protocols_dir}/unstable/keyboard-shortcuts-inhibit/keyboard-shortcuts-inhibit-unstable-v1.xml)
set(shortcuts_inhibit_out ${CMAKE_CURRENT_BINARY_DIR}/wayland)
add_custom_command(
  OUTPUT ${shortcuts_inhibit_out}/keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h
         ${shortcuts_inhibit_out}/keyboard-shortcuts-inhibit-unstable-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${shortcuts_inhibit_out}
  COMMAND ${wayland_scanner} client-header ${shortcuts_inhibit_xml}
          ${shortcuts_inhibit_out}/keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h
  COMMAND ${wayland_scanner} private-code ${shortcuts_inhibit_xml}
          ${shortcuts_inhibit_out}/keyboard-shortcuts-inhibit-unstable-v1-protocol.c
  DEPENDS ${shortcuts_inhibit_xml} VERBATIM)
# The generated C (the protocol's tables) is a library of its own: the project's C++ warnings and
# checks do not apply to it.
add_library(halcyon_shortcuts_inhibit_protocol STATIC
  ${shortcuts_inhibit_out}/keyboard-shortcuts-inhibit-unstable-v1-protocol.c)
target_link_libraries(halcyon_shortcuts_inhibit_protocol PUBLIC PkgConfig::WAYLAND_CLIENT)
target_include_directories(halcyon_shortcuts_inhibit_protocol SYSTEM PUBLIC ${shortcuts_inhibit_out})
set_target_properties(halcyon_shortcuts_inhibit_protocol PROPERTIES AUTOMOC OFF AUTORCC OFF)
target_sources(workspace_desktop_display PRIVATE
  ${shortcuts_inhibit_out}/keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h)
target_link_libraries(workspace_desktop_display PRIVATE halcyon_shortcuts_inhibit_protocol Qt6::GuiPrivate)

# Keys typed with a key map of a program's own are read through that map (libxkbcommon).
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
target_link_libraries(workspace_desktop_display PRIVATE PkgConfig::XKBCOMMON)
