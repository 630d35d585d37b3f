# Build-time deployment settings, compiled into the core as a table that
# readPublicEnv consults before the process environment.
set(TALOXEN_PUBLIC_ENV "" CACHE STRING
  "Semicolon-separated KEY=VALUE pairs of EXPO_PUBLIC_* build-time settings")
set(TALOXEN_TESTNET_ORIGIN "https://testnet.taloxen.network" CACHE STRING
  "Base origin of the Taloxen testnet services")
set(TALOXEN_MAINNET_ORIGIN "https://mainnet.taloxen.network" CACHE STRING
  "Base origin of the Taloxen main network services")

set(_entries "")
foreach(_pair IN LISTS TALOXEN_PUBLIC_ENV)
  string(FIND "${_pair}" "=" _eq)
  if(_eq GREATER 0)
    string(SUBSTRING "${_pair}" 0 ${_eq} _key)
    math(EXPR _vstart "${_eq} + 1")
    string(SUBSTRING "${_pair}" ${_vstart} -1 _value)
    string(REPLACE "\\" "\\\\" _value "${_value}")
    string(REPLACE "\"" "\\\"" _value "${_value}")
    string(APPEND _entries "    {\"${_key}\", \"${_value}\"},\n")
  endif()
endforeach()
set(TALOXEN_PUBLIC_ENV_ENTRIES "${_entries}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/deployment_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/deployment_settings.cpp @ONLY)
add_library(taloxen_deployment_settings STATIC ${CMAKE_BINARY_DIR}/generated/deployment_settings.cpp)
target_include_directories(taloxen_deployment_settings PUBLIC ${PROJECT_SOURCE_DIR})
