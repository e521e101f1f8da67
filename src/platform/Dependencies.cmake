# The bundle's Info.plist is read with libplist.
pkg_check_modules(PLATFORM_PLIST REQUIRED IMPORTED_TARGET libplist-2.0>=2.2)
target_link_libraries(workspace_platform PRIVATE PkgConfig::PLATFORM_PLIST)
