# Every library comes from Debian's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The TLS library under Debian's libcurl: the HTTP client's server-trust hook works on its handshake.
pkg_check_modules(LIBSSL REQUIRED IMPORTED_TARGET libssl libcrypto)
pkg_check_modules(FFI REQUIRED IMPORTED_TARGET libffi)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
# The host's key-value stores.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# Font family names of the fonts pages give to native views.
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# The public suffix list the cookie store refuses whole-suffix cookies by (the library's built-in copy).
pkg_check_modules(LIBPSL REQUIRED IMPORTED_TARGET libpsl)

# mbed TLS and LAME ship no pkg-config files on Debian 12.
find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
find_library(MBEDX509_LIB mbedx509 REQUIRED)
find_library(MBEDTLS_LIB mbedtls REQUIRED)
add_library(qv_mbedtls INTERFACE)
target_link_libraries(qv_mbedtls INTERFACE ${MBEDTLS_LIB} ${MBEDX509_LIB} ${MBEDCRYPTO_LIB})
find_library(MP3LAME_LIB mp3lame REQUIRED)
add_library(qv_mp3lame INTERFACE)
target_link_libraries(qv_mp3lame INTERFACE ${MP3LAME_LIB})

# cpp-httplib: the host's loopback server and the servers of tests (Debian builds it as a shared library).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(QV_TESTS)
  find_package(GTest REQUIRED)
endif()
