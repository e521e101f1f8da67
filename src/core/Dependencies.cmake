# Libraries the core builds on (all from Debian packages installed by scripts/setup).
find_package(CURL 7.88 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive 3.6 REQUIRED)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal>=2.30)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0>=2.2)
target_link_libraries(workspace_core PUBLIC CURL::libcurl OpenSSL::Crypto OpenSSL::SSL
  PRIVATE ZLIB::ZLIB LibArchive::LibArchive PkgConfig::ISAL PkgConfig::PLIST)
