/*
 * Implements a hash-based signature: two layers of Merkle trees over one-time Winternitz chains,
 * built on Keccak-256. A seed yields a secret and a public half; the single layer 1 tree gives the
 * public root, and its leaves sign the roots of layer 0 trees, whose leaves sign message digests.
 * Signing gets both trees through a process-wide cache, then writes chain values and sibling
 * paths. Verification walks the chains to their ends and climbs to the root, so both sides must
 * hash identical addresses. A separate bitmap type records used leaves; signing does not consult
 * it.
 */
#include "core/protocol/thl1.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include "core/common/errors.h"
#include "core/crypto/keccak4x.h"

namespace taloxen::protocol {

namespace {

using common::Bytes;
using common::ByteView;
using common::SecureBytes;
using crypto::Hash256;

// Every fixed-size hash of the scheme is absorbed straight into the Keccak
// lanes: a 32-byte value is four little-endian 64-bit lanes, and the output of
// a permutation is already the next value's lanes. Only the 2,208-byte
// compression and the message digest need more than one block.
using Lanes4 = std::array<std::uint64_t, 4>;

constexpr std::size_t kRateLanes = 17;  // 136-byte rate of Keccak-256
// Original Keccak padding starts with 0x01; SHA3-256 uses 0x06 and would give different digests.
constexpr std::uint64_t kPadFirst = 0x01;
constexpr std::uint64_t kPadLast = std::uint64_t{0x80} << 56;  // byte 135 of the block
constexpr std::uint32_t kLeaves = 1u << THL1_TREE_HEIGHT;
constexpr std::size_t kTreeNodes = 2 * kLeaves - 1;
constexpr std::uint32_t kChainSteps = THL1_W - 1;
constexpr std::string_view kDefaultContext = "TALOXEN_PQ_TX_V1";

// Offsets of the hypertree signature's parts.
constexpr std::size_t kOtsBytes = THL1_LEN * THL1_N;
constexpr std::size_t kPathBytes = THL1_TREE_HEIGHT * THL1_N;
// Layout: the 4-byte leaf index, then for layer 0 the 67 chain values (2,144 bytes) and the path
// (256 bytes), then the same for layer 1. The parts start at 4, 2148, 2404 and 4548, and the end
// is 4804.
constexpr std::size_t kS0 = 4;
constexpr std::size_t kP0 = kS0 + kOtsBytes;
constexpr std::size_t kS1 = kP0 + kPathBytes;
constexpr std::size_t kP1 = kS1 + kOtsBytes;
static_assert(kP1 + kPathBytes == THL1_SIGNATURE_BYTES);

// Kind of hash, stored in each address so that a chain step, a leaf compression, a tree node and a
// secret element with equal indices still hash different input. The numbers are part of that
// input, so changing one changes the resulting keys and signatures.
enum AddressType : std::uint32_t {
  kChainStep = 0,
  kOtsCompression = 1,
  kTreeNode = 2,
  kSecretElement = 5,
};

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Lanes4 toLanes(const std::uint8_t* bytes) {
  return {load64(bytes), load64(bytes + 8), load64(bytes + 16), load64(bytes + 24)};
}

void toBytes(const std::uint64_t* lanes, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) store64(out + 8 * i, lanes[i]);
}

Hash256 toHash(const Lanes4& lanes) {
  Hash256 out;
  toBytes(lanes.data(), out.data());
  return out;
}

// Two big-endian 32-bit address words as they sit in one little-endian lane.
std::uint64_t wordPair(std::uint32_t first, std::uint32_t second) {
  // wordPair(1, 0) gives the lane 0x01000000, whose little-endian bytes are 00 00 00 01 00 00 00
  // 00: the big-endian word 1 followed by 0.
  return static_cast<std::uint64_t>(__builtin_bswap32(first)) |
         (static_cast<std::uint64_t>(__builtin_bswap32(second)) << 32);
}

// The 32-byte hash address: layer | tree (12 bytes, high part zero) | type |
// key pair | chain or height | step or node index.
struct Address {
  std::uint64_t lane[4];
  Address(std::uint32_t layer, std::uint32_t tree, std::uint32_t type, std::uint32_t keyPair,
          std::uint32_t word6, std::uint32_t word7)
      : lane{wordPair(layer, 0), wordPair(0, tree), wordPair(type, keyPair),
             wordPair(word6, word7)} {}
};

// Keccak-256 of pkSeed|skSeed (32) || address (32): 64 bytes, one block.
Lanes4 hashSeedAddress(const Lanes4& seed, const Address& address) {
  std::uint64_t st[25] = {};
  std::memcpy(st, seed.data(), 32);
  std::memcpy(st + 4, address.lane, 32);
  st[8] = kPadFirst;
  st[16] = kPadLast;
  crypto::keccakPermute(st);
  Lanes4 out{st[0], st[1], st[2], st[3]};
  // Keccak's permutation can be inverted, so a full state left on the stack would give the secret
  // seed back.
  OPENSSL_cleanse(st, sizeof(st));
  return out;
}

// Applies `steps` chain steps to v, starting at step index `start`.
void chainSteps(const Lanes4& pkSeed, std::uint32_t layer, std::uint32_t tree,
                std::uint32_t keyPair, std::uint32_t chain, std::uint32_t start,
                std::uint32_t steps, std::uint64_t v[4]) {
  // Step indices are absolute: a signer with digit 5 runs steps 0 to 4, and the verifier starts at
  // 5 and reaches the same chain end. v is replaced in place; zero steps leave it as it is.
  if (steps == 0) return;
  const Address base(layer, tree, kChainStep, keyPair, chain, 0);
  const std::uint64_t chainWord = static_cast<std::uint64_t>(__builtin_bswap32(chain));
  std::uint64_t st[25];
  for (std::uint32_t s = start; s < start + steps; ++s) {
    // pkSeed || address || value: 96 bytes, padding at byte 96 and byte 135.
    std::memcpy(st, pkSeed.data(), 32);
    // The permutation scrambles all 25 lanes, so each round writes the whole state again. Between
    // steps only lane 7 and the value in lanes 8 to 11 differ.
    st[4] = base.lane[0];
    st[5] = base.lane[1];
    st[6] = base.lane[2];
    st[7] = chainWord | (static_cast<std::uint64_t>(__builtin_bswap32(s)) << 32);
    std::memcpy(st + 8, v, 32);
    st[12] = kPadFirst;
    std::memset(st + 13, 0, 3 * sizeof(std::uint64_t));
    st[16] = kPadLast;
    std::memset(st + 17, 0, 8 * sizeof(std::uint64_t));
    crypto::keccakPermute(st);
    std::memcpy(v, st, 32);
  }
  OPENSSL_cleanse(st, sizeof(st));
}

// Keccak-256 of pkSeed || address || left || right: 128 bytes, one block.
Lanes4 hashNode(const Lanes4& pkSeed, const Address& address, const Lanes4& left,
                const Lanes4& right) {
  std::uint64_t st[25] = {};
  std::memcpy(st, pkSeed.data(), 32);
  std::memcpy(st + 4, address.lane, 32);
  std::memcpy(st + 8, left.data(), 32);
  std::memcpy(st + 12, right.data(), 32);
  // The 16 input lanes end at byte 128, so the first and last padding bytes both fall in lane 16.
  st[16] = kPadFirst | kPadLast;
  crypto::keccakPermute(st);
  return {st[0], st[1], st[2], st[3]};
}

// Keccak-256 of pkSeed || address || the 67 chain ends. `input` holds those
// 276 lanes; the ends are filled in by the caller from lane 8 on.
constexpr std::size_t kCompressionLanes = 8 + 4 * THL1_LEN;
using CompressionInput = std::array<std::uint64_t, kCompressionLanes>;

// Lanes 0 to 7 of input are overwritten here, so the caller fills only the chain ends. The 276
// lanes make 16 full blocks of 17 (272 lanes) and a last block of 4, padded at lanes 4 and 16: 17
// permutations.
Lanes4 compress(CompressionInput& input, const Lanes4& pkSeed, const Address& address) {
  std::memcpy(input.data(), pkSeed.data(), 32);
  std::memcpy(input.data() + 4, address.lane, 32);
  std::uint64_t st[25] = {};
  std::size_t pos = 0;
  for (; kCompressionLanes - pos >= kRateLanes; pos += kRateLanes) {
    for (std::size_t j = 0; j < kRateLanes; ++j) st[j] ^= input[pos + j];
    crypto::keccakPermute(st);
  }
  const std::size_t rest = kCompressionLanes - pos;
  for (std::size_t j = 0; j < rest; ++j) st[j] ^= input[pos + j];
  st[rest] ^= kPadFirst;
  st[kRateLanes - 1] ^= kPadLast;
  crypto::keccakPermute(st);
  return {st[0], st[1], st[2], st[3]};
}

// Both seeds in lane form; the secret one is wiped on drop.
struct Seeds {
  Lanes4 sk{};
  Lanes4 pk{};
  Seeds() = default;
  Seeds(const Seeds&) = delete;
  Seeds& operator=(const Seeds&) = delete;
  ~Seeds() { OPENSSL_cleanse(sk.data(), sizeof(sk)); }
};

void deriveSeeds(ByteView seed, Seeds& out) {
  constexpr std::string_view kSk = "THL1-SK";
  constexpr std::string_view kPk = "THL1-PK";
  // The two prefixes separate the hashes, so publishing pk does not give away sk although both
  // come from one seed.
  Hash256 sk = crypto::Keccak256().update(common::asBytes(kSk)).update(seed).finish();
  Hash256 pk = crypto::Keccak256().update(common::asBytes(kPk)).update(seed).finish();
  out.sk = toLanes(sk.data());
  out.pk = toLanes(pk.data());
  OPENSSL_cleanse(sk.data(), sk.size());
}

// One-time public key (the tree leaf) of key pair (layer, tree, keyPair).
Lanes4 otsPublicKey(const Seeds& seeds, std::uint32_t layer, std::uint32_t tree,
                    std::uint32_t keyPair) {
  CompressionInput input;
  for (std::uint32_t c = 0; c < THL1_LEN; ++c) {
    Lanes4 v = hashSeedAddress(seeds.sk, Address(layer, tree, kSecretElement, keyPair, c, 0));
    chainSteps(seeds.pk, layer, tree, keyPair, c, 0, kChainSteps, v.data());
    std::memcpy(input.data() + 8 + 4 * c, v.data(), 32);
    OPENSSL_cleanse(v.data(), sizeof(v));
  }
  return compress(input, seeds.pk, Address(layer, tree, kOtsCompression, keyPair, 0, 0));
}

// The one-time public keys of key pairs first .. first + 3 at once, one
// instance of the 4-way permutation per key pair. Every call hashes the same
// shape for all four, so each step is one permutation call; the result equals
// four otsPublicKey calls.
std::array<Lanes4, 4> otsPublicKeys4(const Seeds& seeds, std::uint32_t layer, std::uint32_t tree,
                                     std::uint32_t first) {
  crypto::KeccakStates4 st;
  std::array<CompressionInput, 4> inputs;
  // Address lanes 0 and 1 (layer, tree) are the same for every hash below.
  const Address treeAddress(layer, tree, 0, 0, 0, 0);
  std::uint64_t chainKeyPair[4];
  std::uint64_t secretKeyPair[4];
  for (unsigned j = 0; j < 4; ++j) {
    chainKeyPair[j] = wordPair(kChainStep, first + j);
    secretKeyPair[j] = wordPair(kSecretElement, first + j);
  }
  for (std::uint32_t c = 0; c < THL1_LEN; ++c) {
    // Secret element: skSeed || address, 64 bytes.
    std::memset(st.lanes, 0, sizeof(st.lanes));
    for (unsigned j = 0; j < 4; ++j) {
      for (unsigned i = 0; i < 4; ++i) st.at(i, j) = seeds.sk[i];
      st.at(4, j) = treeAddress.lane[0];
      st.at(5, j) = treeAddress.lane[1];
      st.at(6, j) = secretKeyPair[j];
      st.at(7, j) = wordPair(c, 0);
      st.at(8, j) = kPadFirst;
      st.at(16, j) = kPadLast;
    }
    crypto::keccakPermute4(st);
    // Chain steps: pkSeed || address || value, 96 bytes. The value is already
    // in lanes 0..3; it moves to lanes 8..11 and the rest is rewritten.
    for (std::uint32_t s = 0; s < kChainSteps; ++s) {
      const std::uint64_t stepWord = wordPair(c, s);
      for (unsigned j = 0; j < 4; ++j) {
        // The value must move before lanes 0 to 3 take the public seed, or it is lost.
        for (unsigned i = 0; i < 4; ++i) st.at(8 + i, j) = st.at(i, j);
        for (unsigned i = 0; i < 4; ++i) st.at(i, j) = seeds.pk[i];
        st.at(4, j) = treeAddress.lane[0];
        st.at(5, j) = treeAddress.lane[1];
        st.at(6, j) = chainKeyPair[j];
        st.at(7, j) = stepWord;
        st.at(12, j) = kPadFirst;
        st.at(13, j) = 0;
        st.at(14, j) = 0;
        st.at(15, j) = 0;
        st.at(16, j) = kPadLast;
      }
      // Clears lanes 17 to 24 in all four instances at once. This relies on KeccakStates4 storing
      // the four values of a lane side by side.
      std::memset(&st.at(17, 0), 0, 8 * 4 * sizeof(std::uint64_t));
      crypto::keccakPermute4(st);
    }
    for (unsigned j = 0; j < 4; ++j) {
      // Each chain end goes back to the per-key layout that compress uses: chain c starts at lane
      // 8 + 4 * c, so chain 2 starts at lane 16.
      for (unsigned i = 0; i < 4; ++i) inputs[j][8 + 4 * c + i] = st.at(i, j);
    }
  }
  // Compression of pkSeed || address || the 67 chain ends, 17 blocks each.
  std::memset(st.lanes, 0, sizeof(st.lanes));
  for (unsigned j = 0; j < 4; ++j) {
    const Address address(layer, tree, kOtsCompression, first + j, 0, 0);
    std::memcpy(inputs[j].data(), seeds.pk.data(), 32);
    std::memcpy(inputs[j].data() + 4, address.lane, 32);
  }
  std::size_t pos = 0;
  for (; kCompressionLanes - pos >= kRateLanes; pos += kRateLanes) {
    for (std::size_t i = 0; i < kRateLanes; ++i) {
      for (unsigned j = 0; j < 4; ++j) st.at(i, j) ^= inputs[j][pos + i];
    }
    crypto::keccakPermute4(st);
  }
  const std::size_t rest = kCompressionLanes - pos;
  for (unsigned j = 0; j < 4; ++j) {
    for (std::size_t i = 0; i < rest; ++i) st.at(i, j) ^= inputs[j][pos + i];
    st.at(rest, j) ^= kPadFirst;
    st.at(kRateLanes - 1, j) ^= kPadLast;
  }
  crypto::keccakPermute4(st);
  std::array<Lanes4, 4> out;
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned i = 0; i < 4; ++i) out[j][i] = st.at(i, j);
  }
  OPENSSL_cleanse(st.lanes, sizeof(st.lanes));
  OPENSSL_cleanse(inputs.data(), sizeof(inputs));
  return out;
}

// Writes, for each chain, the value after as many steps as its digit, 2,144 bytes in all. Anyone
// can walk a chain forward, so a key pair must sign just one digest; a second one would reveal
// earlier values of some chains. The caller keeps this rule through the choice of leaf index.
void otsSign(const Seeds& seeds, std::uint32_t layer, std::uint32_t tree, std::uint32_t keyPair,
             const std::array<int, THL1_LEN>& digits, std::uint8_t* out) {
  for (std::uint32_t c = 0; c < THL1_LEN; ++c) {
    Lanes4 v = hashSeedAddress(seeds.sk, Address(layer, tree, kSecretElement, keyPair, c, 0));
    chainSteps(seeds.pk, layer, tree, keyPair, c, 0, static_cast<std::uint32_t>(digits[c]),
               v.data());
    toBytes(v.data(), out + THL1_N * c);
    OPENSSL_cleanse(v.data(), sizeof(v));
  }
}

// Finishes each chain from the signed value and compresses the ends. A wrong digit or value is not
// detected here; it gives a different leaf, and so a different root further up.
Lanes4 otsPublicKeyFromSignature(const Lanes4& pkSeed, std::uint32_t layer, std::uint32_t tree,
                                 std::uint32_t keyPair, const std::array<int, THL1_LEN>& digits,
                                 const std::uint8_t* signature) {
  CompressionInput input;
  for (std::uint32_t c = 0; c < THL1_LEN; ++c) {
    Lanes4 v = toLanes(signature + THL1_N * c);
    const auto d = static_cast<std::uint32_t>(digits[c]);
    chainSteps(pkSeed, layer, tree, keyPair, c, d, kChainSteps - d, v.data());
    std::memcpy(input.data() + 8 + 4 * c, v.data(), 32);
  }
  return compress(input, pkSeed, Address(layer, tree, kOtsCompression, keyPair, 0, 0));
}

// Bit o of keyPair tells whether the node is a right child. For keyPair 5 (binary 101) the sibling
// goes left, right, then left, and the parents have indices 2, 1 and 0 at heights 1, 2 and 3.
// Heights and indices must be the ones buildTree hashes with.
Lanes4 rootFromPath(const Lanes4& pkSeed, std::uint32_t layer, std::uint32_t tree,
                    std::uint32_t keyPair, Lanes4 node, const std::uint8_t* path) {
  for (std::uint32_t o = 0; o < THL1_TREE_HEIGHT; ++o) {
    const Lanes4 sibling = toLanes(path + THL1_N * o);
    const Address address(layer, tree, kTreeNode, 0, o + 1, keyPair >> (o + 1));
    node = ((keyPair >> o) & 1) ? hashNode(pkSeed, address, sibling, node)
                                : hashNode(pkSeed, address, node, sibling);
  }
  return node;
}

// Index of the first node at height t in the leaves-first node array.
constexpr std::size_t levelOffset(std::uint32_t t) {
  // Level t starts at 512 - (512 >> t): 0 for the leaves, 256 for height 1, 384 for height 2 and
  // 510 for the root.
  return 2 * kLeaves - (2 * kLeaves >> t);
}

using Tree = std::vector<Hash256>;

Tree buildTree(const Seeds& seeds, std::uint32_t layer, std::uint32_t tree, unsigned threads) {
  Tree nodes(kTreeNodes);
  // The 256 leaves are independent; workers take them one at a time, or four
  // at a time when the 4-way permutation runs on vector units.
  const std::uint32_t group = crypto::keccakVectorPathActive() ? 4 : 1;
  static_assert(kLeaves % 4 == 0);
  // Each worker claims indices with one atomic add and writes just those slots, so the
  // preallocated array needs no lock. As kLeaves is a multiple of 4, a group of four cannot run
  // past the last leaf.
  std::atomic<std::uint32_t> next{0};
  auto worker = [&] {
    for (std::uint32_t k = next.fetch_add(group); k < kLeaves; k = next.fetch_add(group)) {
      if (group == 4) {
        const std::array<Lanes4, 4> keys = otsPublicKeys4(seeds, layer, tree, k);
        for (unsigned j = 0; j < 4; ++j) nodes[k + j] = toHash(keys[j]);
      } else {
        nodes[k] = toHash(otsPublicKey(seeds, layer, tree, k));
      }
    }
  };
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, kLeaves);
  std::vector<std::thread> helpers;
  helpers.reserve(threads);  // no reallocation while threads run
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads only makes it slower
    }
  }
  // The calling thread works too, so the tree is completed even when no helper could be started.
  worker();
  // All leaves must be in place before the levels above are hashed; joining also makes the
  // helpers' writes visible to this thread.
  for (std::thread& t : helpers) t.join();

  // Each level reads the one below, so heights run upwards. Node a has the children 2a and 2a + 1.
  for (std::uint32_t t = 1; t <= THL1_TREE_HEIGHT; ++t) {
    const std::size_t below = levelOffset(t - 1);
    const std::size_t here = levelOffset(t);
    for (std::uint32_t a = 0; a < (kLeaves >> t); ++a) {
      nodes[here + a] = toHash(hashNode(seeds.pk, Address(layer, tree, kTreeNode, 0, t, a),
                                        toLanes(nodes[below + 2 * a].data()),
                                        toLanes(nodes[below + 2 * a + 1].data())));
    }
  }
  return nodes;
}

// Collects the sibling at each height below the root; flipping the lowest bit of an index gives
// its sibling. For keyPair 5 that is leaf 4, node 3 at height 1 (slot 259) and node 0 at height 2
// (slot 384).
void appendPath(const Tree& nodes, std::uint32_t keyPair, std::uint8_t* out) {
  for (std::uint32_t o = 0; o < THL1_TREE_HEIGHT; ++o) {
    const Hash256& node = nodes[levelOffset(o) + ((keyPair >> o) ^ 1)];
    std::memcpy(out + THL1_N * o, node.data(), THL1_N);
  }
}

const Hash256& treeRoot(const Tree& nodes) {
  return nodes[kTreeNodes - 1];
}

// ---- Tree cache ---------------------------------------------------------

struct TreeKey {
  // The public half stands for the whole seed, since deriveSeeds gets both halves from it; the key
  // holds no secret.
  Hash256 pkSeed;
  std::uint32_t layer;
  std::uint32_t tree;
  bool operator==(const TreeKey&) const = default;
};

// Trees shared by all callers in the process. The mutex guards entries and generation; builds is
// atomic because it is raised outside the lock.
struct TreeCache {
  std::mutex mutex;
  std::deque<std::pair<TreeKey, std::shared_ptr<const Tree>>> entries;  // oldest first
  std::uint64_t generation = 0;  // bumped by clear(): builds begun before it are not stored
  std::atomic<std::uint64_t> builds{0};
};

TreeCache& treeCache() {
  static TreeCache cache;
  return cache;
}

// Builds without holding the mutex, so that other lookups need not wait for thousands of hashes.
// Two callers may thus build the same tree; the later one finds the stored entry and returns that.
// The shared pointer keeps a tree alive for its users after eviction or clearing.
std::shared_ptr<const Tree> cachedTree(const Seeds& seeds, std::uint32_t layer,
                                       std::uint32_t tree) {
  TreeCache& cache = treeCache();
  const TreeKey key{toHash(seeds.pk), layer, tree};
  std::uint64_t generation;
  {
    std::lock_guard lock(cache.mutex);
    for (const auto& [k, value] : cache.entries) {
      if (k == key) return value;  // a hit does not refresh the entry's place
    }
    generation = cache.generation;
  }
  auto built = std::make_shared<const Tree>(buildTree(seeds, layer, tree, 0));
  cache.builds.fetch_add(1);
  std::lock_guard lock(cache.mutex);
  // The cache was cleared during the build: the caller still gets its tree, but storing it would
  // bring back what clearing removed.
  if (generation != cache.generation) return built;
  for (const auto& entry : cache.entries) {
    if (entry.first == key) return entry.second;  // built meanwhile by another caller
  }
  // Makes room by dropping the oldest insertion, however recently it was used.
  if (cache.entries.size() >= THL1_TREE_CACHE_CAPACITY) cache.entries.pop_front();
  cache.entries.emplace_back(key, built);
  return built;
}

// ---- Input decoding -------------------------------------------------------

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex text must be "0x" and an even number of hex digits; bytes pass as they are.
template <typename Out>
Out decodeInput(const THL1Input& input, std::string_view name) {
  if (const auto* bytes = std::get_if<ByteView>(&input)) return Out(bytes->begin(), bytes->end());
  std::string_view text = std::get<std::string_view>(input);
  const std::string label(name);
  if (!text.starts_with("0x")) throw common::UserError(label + " must start with 0x");
  text.remove_prefix(2);
  if (text.size() % 2 != 0) {
    throw common::UserError(label + " must have an even number of hex characters");
  }
  Out out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(text[2 * i]);
    const int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw common::UserError(label + " contains non-hex characters");
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

// Decodes to an exact length without throwing; false on any problem.
bool decodeExact(const THL1Input& input, std::size_t length, Bytes& out) {
  if (const auto* text = std::get_if<std::string_view>(&input)) {
    if (text->size() != 2 + 2 * length) return false;  // cheap refusal of oversized text
  }
  try {
    out = decodeInput<Bytes>(input, "value");
  } catch (const std::exception&) {
    return false;
  }
  return out.size() == length;
}

SecureBytes decodeSeed(const THL1Input& input) {
  SecureBytes seed = decodeInput<SecureBytes>(input, "seed");
  if (seed.size() != THL1_SEED_BYTES) {
    throw common::UserError("THL-1 seed must be " + std::to_string(THL1_SEED_BYTES) +
                            " bytes, got " + std::to_string(seed.size()));
  }
  return seed;
}

// The context text, or an error message when it is unusable.
std::optional<std::string> contextProblem(std::string_view context) {
  for (char ch : context) {
    if (static_cast<unsigned char>(ch) > 0x7f) return "THL-1 context must be ASCII";
  }
  // messageDigest stores the size in a single byte, where 256 would turn into 0.
  if (context.size() > 255) return "THL-1 context must be at most 255 bytes";
  return std::nullopt;
}

std::string_view contextOf(const THL1Options& options) {
  // An empty context that was given stays empty; only an absent one takes the default. The view
  // may point into options, which must outlive it.
  return options.context ? std::string_view(*options.context) : kDefaultContext;
}

// A number as JavaScript prints it (String(n)), for the leaf-index message.
std::string jsNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";
  std::string sign = value < 0 ? "-" : "";
  char buffer[64];
  // Without a precision, to_chars yields the shortest digits that read back as the same number.
  // 70000 gives 7e+04, so digits is 7, n is 5 and the first branch below prints 70000.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value),
                              std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits += ch;
  }
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the decimal point sits after n digits
  std::string out;
  // Plain notation covers n from -5 to 21: 1.5 has n = 1 and 0.5 has n = 0. Outside that range the
  // exponent form appears, as in 1e+21 (n = 22) and 1e-7 (n = -6).
  if (k <= n && n <= 21) {
    out = digits + std::string(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, static_cast<std::size_t>(n)) + "." +
          digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
  }
  return sign + out;
}

std::uint32_t checkLeafIndex(double leafIndex) {
  // These tests must pass before the cast below, since converting a double outside the target's
  // range is undefined. 1.5, -1, NaN and THL1_CAPACITY itself are refused.
  if (!(std::isfinite(leafIndex) && std::floor(leafIndex) == leafIndex && leafIndex >= 0 &&
        leafIndex < THL1_CAPACITY)) {
    throw common::UserError("THL-1 leaf index must be an integer in [0, " +
                            std::to_string(THL1_CAPACITY) + "), got " + jsNumberText(leafIndex));
  }
  return static_cast<std::uint32_t>(leafIndex);
}

Hash256 messageDigest(std::string_view context, const Hash256& pkSeed, const Hash256& root,
                      ByteView message) {
  // The size goes first so that the boundary between context and the rest is fixed. Hashing in the
  // public seed and root ties the digest to one public key.
  const std::uint8_t length = static_cast<std::uint8_t>(context.size());
  return crypto::Keccak256()
      .update(ByteView(&length, 1))
      .update(common::asBytes(context))
      .update(pkSeed)
      .update(root)
      .update(message)
      .finish();
}

common::SecureString secureHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  common::SecureString out("0x");
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::vector<int> digitList(const std::array<int, THL1_LEN>& digits) {
  return std::vector<int>(digits.begin(), digits.end());
}

// Everything signing and tracing share: checked inputs, seeds and both trees.
struct SigningJob {
  std::uint32_t leaf = 0;
  Bytes message;
  // Points into the caller's options or at the default text, so a job must not outlive the
  // options.
  std::string_view context;
  Seeds seeds;
  std::shared_ptr<const Tree> top;
  std::shared_ptr<const Tree> bottom;
  Hash256 digest{};

  // The leaf index splits into tree and key pair: 773 (0x0305) is key pair 5 of bottom tree 3. The
  // bottom tree's number is also the key pair that signs its root in the top tree.
  std::uint32_t bottomTree() const { return leaf >> THL1_TREE_HEIGHT; }
  std::uint32_t keyPair() const { return leaf & (kLeaves - 1); }

  SigningJob(const THL1Input& messageInput, const THL1Input& seedInput, double leafIndex,
             const THL1Options& options) {
    // The input checks run before the costly tree builds, and their order decides which error is
    // reported when several inputs are bad.
    leaf = checkLeafIndex(leafIndex);
    message = decodeInput<Bytes>(messageInput, "message");
    context = contextOf(options);
    if (auto problem = contextProblem(context)) throw common::UserError(*problem);
    const SecureBytes seed = decodeSeed(seedInput);
    deriveSeeds(seed, seeds);
    top = cachedTree(seeds, 1, 0);
    bottom = cachedTree(seeds, 0, bottomTree());
    digest = messageDigest(context, toHash(seeds.pk), treeRoot(*top), message);
  }
};

}  // namespace

// Splits 32 bytes into 64 four-bit digits, high half first, and adds three checksum digits. Since
// anyone can walk a chain forward, raising a message digit must cost something: it lowers the
// checksum, which would need a step backwards in another chain.
std::array<int, THL1_LEN> thl1Digits(ByteView value) {
  if (value.size() != THL1_N) throw std::invalid_argument("THL-1 digits need a 32-byte value");
  std::array<int, THL1_LEN> digits{};
  int checksum = 0;
  for (std::size_t i = 0; i < THL1_N; ++i) {
    digits[2 * i] = value[i] >> 4;
    digits[2 * i + 1] = value[i] & 0x0f;
    checksum += 30 - digits[2 * i] - digits[2 * i + 1];
  }
  // The sum is at most 32 * 30 = 960 and fits 12 bits; the shift aligns it to the top of 16. If
  // every byte is 0x12, each adds 27, the sum is 864 (0x360), shifted 0x3600, and the digits are
  // 3, 6 and 0.
  checksum <<= 4;
  digits[64] = (checksum >> 12) & 0x0f;
  digits[65] = (checksum >> 8) & 0x0f;
  digits[66] = (checksum >> 4) & 0x0f;
  return digits;
}

// Takes the two halves directly instead of a seed, and goes around the cache and its build
// counter. Nodes come back leaves first, root last.
std::vector<Hash256> buildTHL1Tree(ByteView skSeed, ByteView pkSeed, std::uint32_t layer,
                                   std::uint32_t tree, unsigned threads) {
  if (skSeed.size() != THL1_N || pkSeed.size() != THL1_N) {
    throw std::invalid_argument("THL-1 tree seeds must be 32 bytes");
  }
  Seeds seeds;
  seeds.sk = toLanes(skSeed.data());
  seeds.pk = toLanes(pkSeed.data());
  return buildTree(seeds, layer, tree, threads);
}

THL1KeyPair generateTHL1KeyPair(const THL1Input& seedInput) {
  const SecureBytes seed = decodeSeed(seedInput);
  Seeds seeds;
  deriveSeeds(seed, seeds);
  const auto top = cachedTree(seeds, 1, 0);
  std::array<std::uint8_t, THL1_PUBLIC_KEY_BYTES> publicKey;
  // The public key is the public half followed by the top root, the order in which verifyTHL1
  // splits it.
  toBytes(seeds.pk.data(), publicKey.data());
  std::memcpy(publicKey.data() + THL1_N, treeRoot(*top).data(), THL1_N);
  return {common::toPrefixedHex(publicKey), secureHex(seed)};
}

// Uses no randomness, so equal inputs give equal signatures. The leaf index is taken as given and
// not checked against THL1UsedLeaves: the caller must pick an unused one and record it.
std::string signTHL1(const THL1Input& message, const THL1Input& seed, double leafIndex,
                     const THL1Options& options) {
  SigningJob job(message, seed, leafIndex, options);
  const std::uint32_t b = job.bottomTree();
  const std::uint32_t k = job.keyPair();
  Bytes signature(THL1_SIGNATURE_BYTES);
  // Big-endian, as verifyTHL1 reads it: leaf 773 is written 00 00 03 05.
  for (int i = 0; i < 4; ++i) signature[i] = static_cast<std::uint8_t>(job.leaf >> (24 - 8 * i));
  otsSign(job.seeds, 0, b, k, thl1Digits(job.digest), signature.data() + kS0);
  appendPath(*job.bottom, k, signature.data() + kP0);
  // Layer 1 vouches for the bottom tree by signing its root with key pair b. Leaves that share a
  // bottom tree have the same root signed here, so this key pair keeps to one digest.
  otsSign(job.seeds, 1, 0, b, thl1Digits(treeRoot(*job.bottom)), signature.data() + kS1);
  appendPath(*job.top, b, signature.data() + kP1);
  return common::toPrefixedHex(signature);
}

bool verifyTHL1(const THL1Input& signatureInput, const THL1Input& messageInput,
                const THL1Input& publicKeyInput, const THL1Options& options) noexcept {
  // Failures of every kind return false: an exception leaving a noexcept function would end the
  // program, and decodeInput throws on malformed message text.
  try {
    Bytes signature;
    Bytes publicKey;
    if (!decodeExact(signatureInput, THL1_SIGNATURE_BYTES, signature)) return false;
    if (!decodeExact(publicKeyInput, THL1_PUBLIC_KEY_BYTES, publicKey)) return false;
    const Bytes message = decodeInput<Bytes>(messageInput, "message");
    const std::string_view context = contextOf(options);
    if (contextProblem(context)) return false;

    const std::uint32_t leaf = (std::uint32_t{signature[0]} << 24) |
                               (std::uint32_t{signature[1]} << 16) |
                               (std::uint32_t{signature[2]} << 8) | signature[3];
    if (leaf >= THL1_CAPACITY) return false;
    const std::uint32_t b = leaf >> THL1_TREE_HEIGHT;
    const std::uint32_t k = leaf & (kLeaves - 1);
    Hash256 pkSeedBytes;
    Hash256 root;
    std::memcpy(pkSeedBytes.data(), publicKey.data(), THL1_N);
    std::memcpy(root.data(), publicKey.data() + THL1_N, THL1_N);
    const Lanes4 pkSeed = toLanes(pkSeedBytes.data());

    const Hash256 digest = messageDigest(context, pkSeedBytes, root, message);
    // No step on the way compares its result. The root computed for layer 0 becomes what layer 1
    // must have signed, so an error carries through to r1 and shows in the one comparison at the
    // end.
    const Lanes4 leaf0 =
        otsPublicKeyFromSignature(pkSeed, 0, b, k, thl1Digits(digest), signature.data() + kS0);
    const Hash256 r0 = toHash(rootFromPath(pkSeed, 0, b, k, leaf0, signature.data() + kP0));
    const Lanes4 leaf1 =
        otsPublicKeyFromSignature(pkSeed, 1, 0, b, thl1Digits(r0), signature.data() + kS1);
    const Hash256 r1 = toHash(rootFromPath(pkSeed, 1, 0, b, leaf1, signature.data() + kP1));

    // Every byte is compared so the time does not depend on where they differ.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < THL1_N; ++i)
      difference |= static_cast<std::uint8_t>(r1[i] ^ root[i]);
    return difference == 0;
  } catch (...) {
    return false;
  }
}

// Runs the same job as signTHL1 and reports the values between the steps. The secret half is among
// them, so a trace needs the same care as the seed.
THL1Trace thl1Trace(const THL1Input& message, const THL1Input& seed, double leafIndex,
                    const THL1Options& options) {
  SigningJob job(message, seed, leafIndex, options);
  THL1Trace trace;
  Hash256 bytes;
  toBytes(job.seeds.sk.data(), bytes.data());
  trace.skSeed = secureHex(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  trace.pkSeed = common::toPrefixedHex(toHash(job.seeds.pk));
  trace.root = common::toPrefixedHex(treeRoot(*job.top));
  trace.d0 = common::toPrefixedHex(job.digest);
  trace.digits0 = digitList(thl1Digits(job.digest));
  trace.leaf0 = common::toPrefixedHex((*job.bottom)[job.keyPair()]);
  trace.r0 = common::toPrefixedHex(treeRoot(*job.bottom));
  trace.digits1 = digitList(thl1Digits(treeRoot(*job.bottom)));
  trace.leaf1 = common::toPrefixedHex((*job.top)[job.bottomTree()]);
  return trace;
}

void clearTHL1TreeCache() {
  TreeCache& cache = treeCache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
  // Raised under the same lock as the clearing, so a build in progress sees the change when it
  // comes to store its tree.
  ++cache.generation;
}

bool isTHL1TreeCached(ByteView pkSeed, std::uint32_t layer, std::uint32_t tree) {
  if (pkSeed.size() != THL1_N) return false;
  TreeKey key{{}, layer, tree};
  std::memcpy(key.pkSeed.data(), pkSeed.data(), THL1_N);
  TreeCache& cache = treeCache();
  std::lock_guard lock(cache.mutex);
  return std::any_of(cache.entries.begin(), cache.entries.end(),
                     [&](const auto& entry) { return entry.first == key; });
}

std::size_t thl1TreeCacheSize() {
  TreeCache& cache = treeCache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

// Counts finished builds, including trees that were then not stored; clearing the cache does not
// reset it.
std::uint64_t thl1TreeBuildCount() {
  return treeCache().builds.load();
}

// ---- Used leaves ------------------------------------------------------------

void THL1UsedLeaves::mark(std::uint32_t leaf) {
  // Out-of-range leaves are ignored. Each bottom tree has a bitmap, created on its first mark,
  // with one bit per leaf: leaf 773 sets bit 5 (0x20) of byte 0 in tree 3.
  if (leaf >= THL1_CAPACITY) return;
  TreeBits& bits = trees_[leaf >> THL1_TREE_HEIGHT];
  std::uint32_t index = leaf & (kLeaves - 1);
  bits[index / 8] = static_cast<std::uint8_t>(bits[index / 8] | (1u << (index % 8)));
}

bool THL1UsedLeaves::isUsed(std::uint32_t leaf) const {
  auto it = trees_.find(leaf >> THL1_TREE_HEIGHT);
  if (it == trees_.end()) return false;
  std::uint32_t index = leaf & (kLeaves - 1);
  return (it->second[index / 8] >> (index % 8)) & 1u;
}

std::optional<std::uint32_t> THL1UsedLeaves::highest() const {
  // Relies on trees_ being ordered by tree number, so the first set bit met from the top is the
  // highest leaf. A bitmap without set bits, which addText can store, is passed over.
  for (auto tree = trees_.rbegin(); tree != trees_.rend(); ++tree) {
    for (std::uint32_t index = kLeaves; index-- > 0;) {
      if ((tree->second[index / 8] >> (index % 8)) & 1u) {
        return (tree->first << THL1_TREE_HEIGHT) | index;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> THL1UsedLeaves::toText() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [tree, bits] : trees_) {
    out.emplace_back(std::to_string(tree), common::toPrefixedHex(bits));
  }
  return out;
}

bool THL1UsedLeaves::addText(std::string_view tree, std::string_view bits) {
  std::uint32_t index = 0;
  // The whole text must be a decimal tree number: from_chars takes no leading space or plus sign,
  // and end must reach the last character, so 3x is refused.
  auto [end, error] = std::from_chars(tree.data(), tree.data() + tree.size(), index);
  if (tree.empty() || error != std::errc() || end != tree.data() + tree.size() ||
      index >= (THL1_CAPACITY >> THL1_TREE_HEIGHT)) {
    return false;
  }
  Bytes decoded;
  if (bits.substr(0, 2) != "0x" || !common::decodeHex(bits, decoded) ||
      decoded.size() != std::tuple_size_v<TreeBits>) {
    return false;
  }
  // Reached only after both parts have passed, so a refused entry changes nothing.
  TreeBits& stored = trees_[index];
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Merging with OR can add marks but not remove them, so loading older text does not free a
    // used leaf.
    stored[i] = static_cast<std::uint8_t>(stored[i] | decoded[i]);
  }
  return true;
}

}  // namespace taloxen::protocol
