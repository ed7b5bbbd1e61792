# Build settings: everything the program knows about the outside world is fixed here, at
# configure time, and written into a generated header. Nothing of this is read from the
# environment at run time, save in a test build made with CORVANTILE_TEST_ORIGIN_OVERRIDE.
set(CORVANTILE_PRODUCTION_URL "https://app.corvantile.example" CACHE STRING
    "The web application's production address (https, host, no path)")
set(CORVANTILE_APP_URL "" CACHE STRING
    "Another address text for the web application; empty means the production address")
set(CORVANTILE_UPDATE_ENDPOINT "https://updates.corvantile.example/latest.json" CACHE STRING
    "Update manifest address (https, ends in /latest.json)")
# Placeholder keys whose private halves were never kept: release builds must set real ones.
set(CORVANTILE_DEFAULT_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUI5QTIwN0NFN0ZEMkIxQwpSV1FjSy8zbmZDQ2FtNHkxbE5wNDZDYjlrTWlmNmx3MUFFUEJSbGdjdDJxYXZvTFRjTmpINlRGbwo=")
set(CORVANTILE_DEFAULT_ORDER_PUBKEY "pnVH2UDWZ0X7xqKiYi91eV-GYyRGGp5SEH1tef1nzsM")
# The public half of the order key the tests sign with (tests/test_support/order_signer.hpp,
# whose seed is committed): a build that trusts it accepts orders anyone can make.
set(CORVANTILE_TEST_ORDER_PUBKEY "kKLrMKwHtrKoXxA2E7tNKxMj-pZs84t2dlLFwPdunAc")
set(CORVANTILE_UPDATE_PUBKEY "${CORVANTILE_DEFAULT_UPDATE_PUBKEY}" CACHE STRING
    "Update signing public key: base64 of a minisign public-key file")
set(CORVANTILE_ORDER_PUBKEY "${CORVANTILE_DEFAULT_ORDER_PUBKEY}" CACHE STRING
    "Ed25519 public key (43 base64url characters) that verifies orders sent from the user's other devices")
set(CORVANTILE_PRODUCT_DOMAIN "corvantile.example" CACHE STRING
    "The product's own domain: frames on its other hosts load without a log line, save www. and api.")
if(NOT CORVANTILE_PRODUCT_DOMAIN MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR "CORVANTILE_PRODUCT_DOMAIN must be a lower-case domain name")
endif()
set(CORVANTILE_CODE_HOST "github.com" CACHE STRING
    "The code host whose repositories the page names (host/owner/repository)")
option(CORVANTILE_RELEASE "A release build: refuses the placeholder keys" OFF)

# The order key is read by the program as 43 characters of base64url without padding whose
# last character carries no stray bits (32 bytes), and never the all-zero key.
string(LENGTH "${CORVANTILE_ORDER_PUBKEY}" order_key_length)
if(NOT order_key_length EQUAL 43 OR
   NOT CORVANTILE_ORDER_PUBKEY MATCHES "^[A-Za-z0-9_-]+[AEIMQUYcgkosw048]$" OR
   CORVANTILE_ORDER_PUBKEY STREQUAL "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
  message(FATAL_ERROR "CORVANTILE_ORDER_PUBKEY must be an Ed25519 public key written as 43 "
                      "base64url characters without padding, not all zero")
endif()

if(CORVANTILE_RELEASE)
  if(CORVANTILE_ORDER_PUBKEY STREQUAL CORVANTILE_TEST_ORDER_PUBKEY)
    message(FATAL_ERROR "A release build cannot trust the tests' order key")
  endif()
  if(CORVANTILE_UPDATE_PUBKEY STREQUAL CORVANTILE_DEFAULT_UPDATE_PUBKEY OR
     CORVANTILE_ORDER_PUBKEY STREQUAL CORVANTILE_DEFAULT_ORDER_PUBKEY)
    message(FATAL_ERROR "A release build needs CORVANTILE_UPDATE_PUBKEY and CORVANTILE_ORDER_PUBKEY")
  endif()
  if(NOT CORVANTILE_PRODUCTION_URL MATCHES "^https://")
    message(FATAL_ERROR "A release build needs an https CORVANTILE_PRODUCTION_URL")
  endif()
endif()
# The production address is the origin that may call commands, stay in the window and send
# pings, and the address the program falls back to: it must be one that the program's own URL
# reader accepts, checked here with that reader (the program relies on it). An accepted address
# is remembered, so the check runs again only when the address changes.
if(NOT CORVANTILE_PRODUCTION_URL_ACCEPTED STREQUAL CORVANTILE_PRODUCTION_URL)
  set(check_dir ${CMAKE_BINARY_DIR}/CMakeFiles/check-address)
  file(WRITE ${check_dir}/address.txt "${CORVANTILE_PRODUCTION_URL}")
  try_run(check_status check_built ${check_dir}/build
    SOURCES ${PROJECT_SOURCE_DIR}/src/config/tools/check_address.cpp
            ${PROJECT_SOURCE_DIR}/src/base/url.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src"
    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
    COMPILE_OUTPUT_VARIABLE check_compile_output
    RUN_OUTPUT_VARIABLE check_output
    ARGS ${check_dir}/address.txt)
  if(NOT check_built)
    message(FATAL_ERROR "Could not build the address check:\n${check_compile_output}")
  endif()
  if(NOT check_status EQUAL 0)
    string(STRIP "${check_output}" check_output)
    message(FATAL_ERROR "CORVANTILE_PRODUCTION_URL \"${CORVANTILE_PRODUCTION_URL}\" is not a web "
                        "address the program accepts: ${check_output}")
  endif()
  set(CORVANTILE_PRODUCTION_URL_ACCEPTED "${CORVANTILE_PRODUCTION_URL}" CACHE INTERNAL
      "The production address that passed the check")
endif()
if(NOT CORVANTILE_UPDATE_ENDPOINT MATCHES "^https://.*/latest\\.json$")
  message(FATAL_ERROR "CORVANTILE_UPDATE_ENDPOINT must use https and end in /latest.json")
endif()

# Only the production origin may call commands, stay in the window and send pings; another
# address text is for another page on that origin (or for testing what happens elsewhere).
if(NOT CORVANTILE_APP_URL STREQUAL "" AND
   NOT CORVANTILE_APP_URL MATCHES "^${CORVANTILE_PRODUCTION_URL}($|/|\\?|#)")
  message(WARNING "CORVANTILE_APP_URL is not on the origin of CORVANTILE_PRODUCTION_URL: the "
                  "window will send it to the browser and refuse its commands. To develop "
                  "against another server, set CORVANTILE_PRODUCTION_URL instead.")
endif()
if(CORVANTILE_APP_URL STREQUAL "")
  set(CORVANTILE_ADDRESS_TEXT "${CORVANTILE_PRODUCTION_URL}")
else()
  set(CORVANTILE_ADDRESS_TEXT "${CORVANTILE_APP_URL}")
endif()

# Test builds only: the GUI tests serve their pages over HTTPS on loopback with a self-signed
# certificate made here, which the application then trusts for the production host. The key
# stays in the build folder; nothing of it is committed. Never in a normal or release build.
option(CORVANTILE_TEST_TLS "Trust a generated loopback test certificate (GUI test builds only)" OFF)
set(CORVANTILE_TEST_CERT_PEM "")
if(CORVANTILE_TEST_TLS)
  if(CORVANTILE_RELEASE)
    message(FATAL_ERROR "A release build cannot trust the test certificate (CORVANTILE_TEST_TLS)")
  endif()
  set(CORVANTILE_TEST_TLS_DIR ${CMAKE_BINARY_DIR}/test-tls)
  if(NOT EXISTS ${CORVANTILE_TEST_TLS_DIR}/cert.pem)
    file(MAKE_DIRECTORY ${CORVANTILE_TEST_TLS_DIR})
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1
              -addext subjectAltName=IP:127.0.0.1
              -keyout ${CORVANTILE_TEST_TLS_DIR}/key.pem -out ${CORVANTILE_TEST_TLS_DIR}/cert.pem
      RESULT_VARIABLE openssl_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT openssl_status EQUAL 0)
      message(FATAL_ERROR "Could not make the test certificate with openssl")
    endif()
  endif()
  file(READ ${CORVANTILE_TEST_TLS_DIR}/cert.pem CORVANTILE_TEST_CERT_PEM)
endif()

# Test builds only: the production address (and the address text with it) may be replaced at
# run time by the environment variable CORVANTILE_TEST_PRODUCTION_URL, so that the GUI tests'
# fixture server can listen on whatever loopback port is free and two runs never collide. The
# reading of the variable is compiled into no other build.
option(CORVANTILE_TEST_ORIGIN_OVERRIDE
       "Read the production address from CORVANTILE_TEST_PRODUCTION_URL (GUI test builds only)" OFF)
if(CORVANTILE_TEST_ORIGIN_OVERRIDE AND CORVANTILE_RELEASE)
  message(FATAL_ERROR "A release build cannot take its production address from the environment "
                      "(CORVANTILE_TEST_ORIGIN_OVERRIDE)")
endif()

# Test builds only: the update manifest address, the update signing key and the certificate
# trusted for the update host may be replaced at run time by CORVANTILE_TEST_UPDATE_ENDPOINT,
# CORVANTILE_TEST_UPDATE_PUBKEY and CORVANTILE_TEST_UPDATE_CA_FILE, so that the update round
# trip can serve a release signed with a key made for that run from a loopback port of its own.
# The reading of the variables is compiled into no other build.
option(CORVANTILE_TEST_UPDATE_OVERRIDE
       "Read the update address, key and certificate from the environment (GUI test builds only)" OFF)
if(CORVANTILE_TEST_UPDATE_OVERRIDE AND CORVANTILE_RELEASE)
  message(FATAL_ERROR "A release build cannot take its update address and key from the "
                      "environment (CORVANTILE_TEST_UPDATE_OVERRIDE)")
endif()

# The web engine's and libsoup's pkg-config files ask every program that links them to export
# all of its own symbols (for GModule's lookups in the program, which nothing here makes).
# Exported, the application's sixteen thousand symbols fill its dynamic symbol table, and the
# loader reads that table at every start and keeps it in memory (about 2 MiB); the room
# client's N-API stubs come from a library of their own, not from the program.
function(corvantile_drop_export_dynamic target)
  get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic" "-rdynamic")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
endfunction()
