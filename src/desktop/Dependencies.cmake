# The guest display speaks SPICE through spice-client-glib.
pkg_check_modules(SPICE REQUIRED IMPORTED_TARGET spice-client-glib-2.0)
target_link_libraries(workspace_desktop PUBLIC PkgConfig::SPICE)
