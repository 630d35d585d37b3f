# ML-DSA-65 from PQClean, taken from the pinned npm package `pqclean` (see
# third_party/pqclean/package-lock.json for its integrity hash). The package is
# installed into the build tree with install scripts disabled and its C sources
# are compiled here; nothing of it is copied into the repository.
set(TALOXEN_PQCLEAN_NPM_DIR ${CMAKE_BINARY_DIR}/_deps/pqclean-npm)
set(TALOXEN_PQCLEAN_ROOT ${TALOXEN_PQCLEAN_NPM_DIR}/node_modules/pqclean/deps/PQClean)
set(_pqclean_lock ${PROJECT_SOURCE_DIR}/third_party/pqclean/package-lock.json)

file(SHA256 ${_pqclean_lock} _pqclean_lock_hash)
if(NOT EXISTS ${TALOXEN_PQCLEAN_ROOT}/crypto_sign/ml-dsa-65/clean/sign.c
   OR NOT "${_pqclean_lock_hash}" STREQUAL "${TALOXEN_PQCLEAN_LOCK_HASH}")
  message(STATUS "Installing the pinned pqclean sources into ${TALOXEN_PQCLEAN_NPM_DIR}")
  file(MAKE_DIRECTORY ${TALOXEN_PQCLEAN_NPM_DIR})
  file(COPY ${PROJECT_SOURCE_DIR}/third_party/pqclean/package.json
            ${PROJECT_SOURCE_DIR}/third_party/pqclean/package-lock.json
            ${PROJECT_SOURCE_DIR}/third_party/pqclean/.npmrc
       DESTINATION ${TALOXEN_PQCLEAN_NPM_DIR})
  find_program(NPM_EXECUTABLE npm REQUIRED)
  execute_process(
    COMMAND ${NPM_EXECUTABLE} ci --ignore-scripts --no-audit --no-fund
    WORKING_DIRECTORY ${TALOXEN_PQCLEAN_NPM_DIR}
    RESULT_VARIABLE _npm_result)
  if(NOT _npm_result EQUAL 0 OR NOT EXISTS ${TALOXEN_PQCLEAN_ROOT}/crypto_sign/ml-dsa-65/clean/sign.c)
    message(FATAL_ERROR "Could not install the pinned pqclean package (npm ci failed)")
  endif()
  set(TALOXEN_PQCLEAN_LOCK_HASH "${_pqclean_lock_hash}" CACHE INTERNAL "")
endif()

set(_mldsa_dir ${TALOXEN_PQCLEAN_ROOT}/crypto_sign/ml-dsa-65/clean)
add_library(taloxen_pqclean_mldsa65 STATIC
  ${_mldsa_dir}/ntt.c ${_mldsa_dir}/packing.c ${_mldsa_dir}/poly.c ${_mldsa_dir}/polyvec.c
  ${_mldsa_dir}/reduce.c ${_mldsa_dir}/rounding.c ${_mldsa_dir}/sign.c
  ${_mldsa_dir}/symmetric-shake.c ${TALOXEN_PQCLEAN_ROOT}/common/fips202.c)
# common/randombytes.c is deliberately not compiled: core/crypto supplies
# PQCLEAN_randombytes (injected seeds first, then the OS CSPRNG).
target_include_directories(taloxen_pqclean_mldsa65 SYSTEM PUBLIC ${_mldsa_dir} ${TALOXEN_PQCLEAN_ROOT}/common)
set_target_properties(taloxen_pqclean_mldsa65 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_compile_options(taloxen_pqclean_mldsa65 PRIVATE -O3 -w)
