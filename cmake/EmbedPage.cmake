# Embeds the page's production files into a target: builds the page (when
# page/package.json exists), compresses every file with Brotli and generates
# an assembler file that pulls the compressed blob in with .incbin plus a C++
# table of path -> (offset, compressed size, size). Without a page project a
# tiny placeholder page generated in the build tree is embedded instead.
#
#   taloxen_embed_page(<target> GENERATOR <generator target>)
#
# Cache settings:
#   TALOXEN_PAGE_DIR          embed this already built directory as it is
#   TALOXEN_PAGE_PLACEHOLDER  embed the placeholder even when page/ exists

set(TALOXEN_PAGE_DIR "" CACHE PATH "Embed this prebuilt page directory instead of building page/")
option(TALOXEN_PAGE_PLACEHOLDER "Embed the placeholder page instead of building page/" OFF)

function(taloxen_embed_page target)
  cmake_parse_arguments(ARG "" "GENERATOR" "" ${ARGN})
  set(page_src ${PROJECT_SOURCE_DIR}/page)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/embedded_page)
  file(MAKE_DIRECTORY ${work})

  if(TALOXEN_PAGE_DIR)
    set(page_out ${TALOXEN_PAGE_DIR})
    file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${TALOXEN_PAGE_DIR}/*)
    set(page_stamp_deps ${page_inputs})
    set(page_kind "prebuilt directory ${TALOXEN_PAGE_DIR}")
  elseif(EXISTS ${page_src}/package.json AND NOT TALOXEN_PAGE_PLACEHOLDER)
    find_program(TALOXEN_NPM npm REQUIRED)
    set(page_out ${work}/dist)
    # Every page source except installed modules and build output; a new
    # top-level folder re-runs the configure step through CONFIGURE_DEPENDS.
    file(GLOB page_top LIST_DIRECTORIES true CONFIGURE_DEPENDS ${page_src}/*)
    set(page_inputs)
    foreach(entry IN LISTS page_top)
      get_filename_component(name ${entry} NAME)
      if(name STREQUAL "node_modules" OR name STREQUAL "dist" OR name MATCHES "^\\.")
        continue()
      endif()
      if(IS_DIRECTORY ${entry})
        file(GLOB_RECURSE sub CONFIGURE_DEPENDS ${entry}/*)
        list(APPEND page_inputs ${sub})
      else()
        list(APPEND page_inputs ${entry})
      endif()
    endforeach()
    if(EXISTS ${PROJECT_SOURCE_DIR}/assets)
      file(GLOB_RECURSE asset_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/*)
      list(APPEND page_inputs ${asset_inputs})
    endif()
    add_custom_command(
      OUTPUT ${work}/page-build.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${page_out}
      COMMAND ${CMAKE_COMMAND} -E env TALOXEN_PAGE_OUT_DIR=${page_out} ${TALOXEN_NPM} run build
      COMMAND ${CMAKE_COMMAND} -E touch ${work}/page-build.stamp
      WORKING_DIRECTORY ${page_src}
      DEPENDS ${page_inputs}
      COMMENT "Building the page (npm run build)"
      VERBATIM)
    set(page_stamp_deps ${work}/page-build.stamp)
    set(page_kind "page/ (npm run build)")
  else()
    # Placeholder: proves the custom scheme and the bridge until page/ exists.
    set(page_out ${work}/placeholder)
    file(WRITE ${page_out}/index.html
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Taloxen Wallet</title><script type=\"module\" src=\"/assets/placeholder.js\"></script>"
      "</head><body><p id=\"status\">Opening Taloxen Wallet…</p></body></html>\n")
    file(WRITE ${page_out}/404.html
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Not found</title>"
      "</head><body><p>This screen does not exist.</p></body></html>\n")
    file(WRITE ${page_out}/assets/placeholder.js
      "const status = document.getElementById('status');\n"
      "const bridge = window.__TALOXEN__;\n"
      "if (bridge) {\n"
      "  bridge.invoke('get_wallet_lock_timeout_minutes', {})\n"
      "    .then((m) => { status.textContent = 'Taloxen Wallet: host bridge ready (lock timeout ' + m + ' min)'; })\n"
      "    .catch((e) => { status.textContent = 'Bridge error: ' + e; });\n"
      "} else {\n"
      "  status.textContent = 'Taloxen Wallet: no host bridge';\n"
      "}\n")
    file(GLOB_RECURSE page_stamp_deps ${page_out}/*)
    set(page_kind "placeholder")
  endif()
  message(STATUS "Taloxen page embedded from: ${page_kind}")

  set(outputs ${work}/page_blob.bin ${work}/page_blob.S ${work}/page_index.cpp)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND $<TARGET_FILE:${ARG_GENERATOR}> ${page_out} ${work}
    DEPENDS ${ARG_GENERATOR} ${page_stamp_deps}
    COMMENT "Compressing and embedding the page"
    VERBATIM)
  set_source_files_properties(${work}/page_blob.S PROPERTIES OBJECT_DEPENDS ${work}/page_blob.bin)
  target_sources(${target} PRIVATE ${work}/page_blob.S ${work}/page_index.cpp)
endfunction()
