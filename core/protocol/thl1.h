#pragma once
// THL-1, the "hash ladder": a stateful hash-based signature scheme built only on
// Keccak-256. A two-layer hypertree of height-8 Merkle trees whose leaves are
// WOTS+ one-time keys (w = 16). One 32-byte seed gives a 64-byte public key and
// 65,536 one-time signing positions (leaves). This module signs whatever leaf it
// is given; choosing a fresh leaf per message is the hash-ladder account's job.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/bytes.h"
#include "core/crypto/keccak.h"

namespace taloxen::protocol {

inline constexpr std::size_t THL1_N = 32;
inline constexpr std::size_t THL1_W = 16;
inline constexpr std::size_t THL1_LEN1 = 64;
inline constexpr std::size_t THL1_LEN2 = 3;
inline constexpr std::size_t THL1_LEN = 67;
inline constexpr std::size_t THL1_LAYERS = 2;
inline constexpr std::size_t THL1_TREE_HEIGHT = 8;
inline constexpr std::size_t THL1_HEIGHT = 16;
inline constexpr std::uint32_t THL1_CAPACITY = 65536;
inline constexpr std::size_t THL1_SEED_BYTES = 32;
inline constexpr std::size_t THL1_PUBLIC_KEY_BYTES = 64;
inline constexpr std::size_t THL1_SIGNATURE_BYTES = 4804;
inline constexpr std::uint32_t TALOXEN_PQ_ALGORITHM_HASH_LADDER_1 = 2;

// Seeds, messages, signatures and public keys arrive either as hex text
// ("0x" + an even number of hex digits) or as raw bytes.
using THL1Input = std::variant<std::string_view, common::ByteView>;

struct THL1Options {
  // ASCII, at most 255 bytes; absent means the transaction context
  // "TALOXEN_PQ_TX_V1". An empty string is an empty context.
  std::optional<std::string> context;
};

struct THL1KeyPair {
  std::string publicKey;      // "0x" + 64 bytes: pkSeed, then the top tree's root
  common::SecureString seed;  // "0x" + the 32-byte seed
};

// Intermediate values of one signature, for diagnosing interoperability.
struct THL1Trace {
  common::SecureString skSeed;  // "0x" hex; secret
  std::string pkSeed;           // "0x" hex
  std::string root;             // top tree's root
  std::string d0;               // message digest
  std::vector<int> digits0;     // 67 digits of d0 with checksum
  std::string leaf0;            // bottom one-time public key
  std::string r0;               // bottom tree's root
  std::vector<int> digits1;     // 67 digits of r0 with checksum
  std::string leaf1;            // top one-time public key
};

// Throws common::UserError "THL-1 seed must be 32 bytes, got {n}" or a hex
// decoding message under the name "seed".
THL1KeyPair generateTHL1KeyPair(const THL1Input& seed);

// Returns the 4,804-byte signature as "0x" hex. leafIndex is a number so that
// -1, 1.5 or NaN are reported with the same message as out-of-range integers.
std::string signTHL1(const THL1Input& message, const THL1Input& seed, double leafIndex,
                     const THL1Options& options = {});

// False on any malformed input; never throws.
bool verifyTHL1(const THL1Input& signature, const THL1Input& message, const THL1Input& publicKey,
                const THL1Options& options = {}) noexcept;

THL1Trace thl1Trace(const THL1Input& message, const THL1Input& seed, double leafIndex,
                    const THL1Options& options = {});

// ---- Tree cache -------------------------------------------------------------
// Built trees are public data (their nodes appear in signatures); they are kept
// first-in first-out, keyed by pkSeed, layer and tree index. The wallet clears
// the cache when it locks. Safe to use from several threads.
inline constexpr std::size_t THL1_TREE_CACHE_CAPACITY = 8;

void clearTHL1TreeCache();
bool isTHL1TreeCached(common::ByteView pkSeed, std::uint32_t layer, std::uint32_t tree);
std::size_t thl1TreeCacheSize();
// Trees built by signing and key generation since the process started.
std::uint64_t thl1TreeBuildCount();

// ---- Used leaves ------------------------------------------------------------
// The leaves of one key that have signed, one 256-bit map per bottom tree that
// has signed anything (at most 8 KiB for a whole key). A leaf marked here must
// never sign again, whatever a node says about the account's nonce.
class THL1UsedLeaves {
 public:
  using TreeBits = std::array<std::uint8_t, 32>;
  // Leaves at or beyond THL1_CAPACITY do not exist and are ignored.
  void mark(std::uint32_t leaf);
  bool isUsed(std::uint32_t leaf) const;
  std::optional<std::uint32_t> highest() const;
  bool empty() const { return trees_.empty(); }
  // Text form: the tree index in decimal and "0x" + 32 bytes in which leaf
  // 256 x tree + 8 x j + k is bit k (value 1 << k) of byte j.
  std::vector<std::pair<std::string, std::string>> toText() const;
  // Adds one tree's leaves from the text form; false (nothing added) when
  // either text is malformed.
  bool addText(std::string_view tree, std::string_view bits);

 private:
  std::map<std::uint32_t, TreeBits> trees_;
};

// ---- Lower-level pieces (benchmarks, tests) ---------------------------------

// 67 base-16 digits of a 32-byte value: 64 nibbles, high nibble first, then
// three checksum digits.
std::array<int, THL1_LEN> thl1Digits(common::ByteView value);

// All 511 nodes of one tree, leaves first: nodes[0..255] are the one-time
// public keys, then the 128 nodes of height 1, and so on; nodes[510] is the
// root. threads = 0 uses every hardware thread. Does not touch the cache.
std::vector<crypto::Hash256> buildTHL1Tree(common::ByteView skSeed, common::ByteView pkSeed,
                                           std::uint32_t layer, std::uint32_t tree,
                                           unsigned threads = 0);

// Keccak-f[1600] permutations one tree build runs: per leaf 67 secret
// elements, 67 x 15 chain steps and a 2,208-byte compression (17 blocks of
// 136 bytes), plus 255 node hashes.
inline constexpr std::uint64_t thl1TreePermutationCount() {
  constexpr std::uint64_t compressionBlocks = (2 * THL1_N + THL1_LEN * THL1_N) / 136 + 1;
  constexpr std::uint64_t perLeaf = THL1_LEN + THL1_LEN * (THL1_W - 1) + compressionBlocks;
  return (std::uint64_t{1} << THL1_TREE_HEIGHT) * perLeaf + ((1u << THL1_TREE_HEIGHT) - 1);
}

}  // namespace taloxen::protocol
