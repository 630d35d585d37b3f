# Most translation units parse the same large headers (nlohmann/json,
# Boost.Multiprecision, the standard containers). Parsing them once per target
# instead of once per file takes several minutes off a clean build, which is
# what CI does every time. TALOXEN_PRECOMPILED_HEADERS=OFF checks that every
# file still includes what it uses.
option(TALOXEN_PRECOMPILED_HEADERS "Precompile the common heavy headers once per target" ON)

set(TALOXEN_COMMON_PRECOMPILED_HEADERS
    <algorithm>
    <chrono>
    <functional>
    <map>
    <memory>
    <mutex>
    <optional>
    <string>
    <string_view>
    <vector>
    <boost/multiprecision/cpp_int.hpp>
    <nlohmann/json.hpp>)

# taloxen_precompile_headers(target [extra headers...]): only for targets with
# many C++ files; for a target of one or two files the header costs more than
# it saves.
function(taloxen_precompile_headers target)
  if(TALOXEN_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${TALOXEN_COMMON_PRECOMPILED_HEADERS} ${ARGN})
    # With the standard headers precompiled, GCC 12 inlines std::string's
    # operator+ differently and reports its small-string copies as out of
    # bounds (GCC bug 105651, fixed in 13). Those reports are false; real
    # out-of-bounds access is what the ASan/UBSan build of the same code is for.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread
                                               -Wno-stringop-overflow)
    endif()
  endif()
endfunction()
