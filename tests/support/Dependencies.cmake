# The test HTTPS server (cpp-httplib is a compiled library on Debian; its flags enable TLS).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib>=0.11)
target_link_libraries(halcyon_test_support PUBLIC PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)

# Hand-made gzip streams for importer and template tests.
find_package(ZLIB REQUIRED)
target_link_libraries(halcyon_test_support PUBLIC ZLIB::ZLIB)

# Certificates for the test CA, made like those of the local development service.
target_link_libraries(halcyon_test_support PUBLIC halcyon_x509)
