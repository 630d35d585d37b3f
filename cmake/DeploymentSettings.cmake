# Build-time deployment settings, compiled into the core.
#
# Public settings: readPublicEnv consults a fixed table compiled into the build
# before the process environment. The table starts with the chain id and the
# wallet version below; TALOXEN_PUBLIC_ENV adds further EXPO_PUBLIC_* pairs
# (a later pair wins over an earlier one with the same key), for example
#   -DTALOXEN_PUBLIC_ENV="EXPO_PUBLIC_TALOXEN_RPC_URL=http://127.0.0.1:18545/rpc;EXPO_PUBLIC_WALLETCONNECT_PROJECT_ID=abc"
# A key the table leaves unset (or empty) can still be supplied by the process
# environment at run time, which lets a developer point a build at another node.
#
# Network origins: the test and main networks serve every public service (node
# RPC under /rpc, explorer under /explorer, indexer under /api/indexer, wallet
# API under /api/wallet, faucet and relayer at the bare origin) from one HTTPS
# origin each. The defaults below are the public deployments; a private
# deployment builds with its own, e.g. -DTALOXEN_TESTNET_ORIGIN=https://testnet.example.org
set(TALOXEN_PUBLIC_CHAIN_ID "84139" CACHE STRING
  "Build-time EXPO_PUBLIC_TALOXEN_CHAIN_ID: the chain the build is configured for")
# The program has one version, the project's: the about screen, the update
# check, the debug bundle and the secret-store label all read it.
set(TALOXEN_PUBLIC_WALLET_VERSION "${PROJECT_VERSION}")
set(TALOXEN_PUBLIC_ENV "" CACHE STRING
  "Semicolon-separated KEY=VALUE pairs of further EXPO_PUBLIC_* build-time settings")
set(TALOXEN_TESTNET_ORIGIN "https://testnet.taloxen.network" CACHE STRING
  "Origin (scheme and host, no path) of the Taloxen testnet services")
set(TALOXEN_MAINNET_ORIGIN "https://mainnet.taloxen.network" CACHE STRING
  "Origin (scheme and host, no path) of the Taloxen main network services")

# Text that goes into a C++ string literal.
function(_taloxen_cxx_escape out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

foreach(_origin_var TALOXEN_TESTNET_ORIGIN TALOXEN_MAINNET_ORIGIN)
  if(NOT "${${_origin_var}}" MATCHES "^https?://[A-Za-z0-9._:-]+$")
    message(FATAL_ERROR "${_origin_var} must be an origin such as https://host[:port] "
                        "(no path, no trailing slash); got '${${_origin_var}}'")
  endif()
endforeach()

set(_pairs
  "EXPO_PUBLIC_TALOXEN_CHAIN_ID=${TALOXEN_PUBLIC_CHAIN_ID}"
  "EXPO_PUBLIC_TALOXEN_WALLET_VERSION=${TALOXEN_PUBLIC_WALLET_VERSION}"
  ${TALOXEN_PUBLIC_ENV})
set(_entries "")
foreach(_pair IN LISTS _pairs)
  string(FIND "${_pair}" "=" _eq)
  if(_eq LESS 1)
    message(FATAL_ERROR "TALOXEN_PUBLIC_ENV entry '${_pair}' is not KEY=VALUE")
  endif()
  string(SUBSTRING "${_pair}" 0 ${_eq} _key)
  if(_key STREQUAL "EXPO_PUBLIC_TALOXEN_WALLET_VERSION" AND NOT _pair STREQUAL
     "EXPO_PUBLIC_TALOXEN_WALLET_VERSION=${PROJECT_VERSION}")
    message(FATAL_ERROR "the wallet version is the project's (${PROJECT_VERSION}); "
                        "change it in project(VERSION) instead of TALOXEN_PUBLIC_ENV")
  endif()
  if(NOT _key MATCHES "^EXPO_PUBLIC_[A-Z0-9_]+$")
    message(FATAL_ERROR "TALOXEN_PUBLIC_ENV key '${_key}' must be an EXPO_PUBLIC_* name")
  endif()
  math(EXPR _vstart "${_eq} + 1")
  string(SUBSTRING "${_pair}" ${_vstart} -1 _value)
  _taloxen_cxx_escape(_value "${_value}")
  string(APPEND _entries "    {\"${_key}\", \"${_value}\"},\n")
endforeach()
set(TALOXEN_PUBLIC_ENV_ENTRIES "${_entries}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/deployment_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/deployment_settings.cpp @ONLY)
add_library(taloxen_deployment_settings STATIC ${CMAKE_BINARY_DIR}/generated/deployment_settings.cpp)
target_include_directories(taloxen_deployment_settings PUBLIC ${PROJECT_SOURCE_DIR})
