# Turns the two account creation-code hex files into a C++ source at build
# time. Called as: cmake -DACCOUNT_FILE=... -DHASH_LADDER_FILE=... -DOUTPUT=... -P <this file>
function(read_code_hex path out_var)
  file(READ "${path}" text)
  string(REGEX REPLACE "[ \t\r\n]" "" text "${text}")
  string(REGEX REPLACE "^0[xX]" "" text "${text}")
  string(TOLOWER "${text}" text)
  string(LENGTH "${text}" digits)
  math(EXPR odd "${digits} % 2")
  if(digits EQUAL 0 OR odd OR NOT text MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${path}: expected an even number of hex digits")
  endif()
  math(EXPR bytes "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," list "${text}")
  # Keep lines short for compilers and readers.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " list "${list}")
  set(${out_var} "${list}" PARENT_SCOPE)
  set(${out_var}_SIZE "${bytes}" PARENT_SCOPE)
endfunction()

read_code_hex("${ACCOUNT_FILE}" ACCOUNT)
read_code_hex("${HASH_LADDER_FILE}" HASH_LADDER)

file(WRITE "${OUTPUT}.tmp" "// Generated from the creation-code hex files; do not edit.
#include \"core/protocol/creation_code.h\"

namespace taloxen::protocol {
namespace {
constexpr std::uint8_t kAccountCreationCode[${ACCOUNT_SIZE}] = {
    ${ACCOUNT}};
constexpr std::uint8_t kHashLadderAccountCreationCode[${HASH_LADDER_SIZE}] = {
    ${HASH_LADDER}};
}  // namespace

const common::ByteView TALOXEN_ACCOUNT_CREATION_CODE{kAccountCreationCode,
                                                     sizeof kAccountCreationCode};
const common::ByteView TALOXEN_HASH_LADDER_ACCOUNT_CREATION_CODE{
    kHashLadderAccountCreationCode, sizeof kHashLadderAccountCreationCode};

}  // namespace taloxen::protocol
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
