# Every dependency is a Debian package; nothing is downloaded at build time.
find_package(Threads REQUIRED)
# The short form "1.81 EXACT" falls back to the old FindBoost module and Boost 1.74.
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS system)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# BlueZ's D-Bus API on Linux; its config needs libsystemd's pkg-config file.
find_package(sdbus-c++ 1.2 REQUIRED)

add_library(zem_deps INTERFACE)
add_library(zem::deps ALIAS zem_deps)
target_link_libraries(zem_deps INTERFACE
  Boost::headers Boost::system OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3
  fmt::fmt PkgConfig::UTF8PROC SDBusCpp::sdbus-c++ Threads::Threads)
