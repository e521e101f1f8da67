# Libraries behind the platform stand-ins.
pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0>=0.4.18)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(workspace_platform PRIVATE PkgConfig::LIBPROXY PkgConfig::LIBSECRET)
