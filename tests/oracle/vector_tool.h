#pragma once
// The C++ half of the independent oracle. Each domain (one emit_<domain>.cpp
// file) registers an emitter that produces vectors from the core, and may
// register a responder that answers requests built by the JavaScript checker
// (check_<domain>.mjs), so results can be compared in both directions.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/common/bytes.h"
#include "core/common/json.h"

namespace taloxen::oracle {

using Json = common::OrderedJson;

// Deterministic pseudo-random inputs for one run (test inputs, not secrets);
// the seed is written into every vector file so a failure can be replayed.
class VectorContext {
 public:
  explicit VectorContext(std::uint64_t seed) : seed_(seed), rng_(seed) {}
  std::uint64_t seed() const { return seed_; }
  std::uint64_t next() { return rng_(); }
  // Uniform in [lo, hi].
  std::size_t between(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }
  common::Bytes bytes(std::size_t count);
  // Text mixing ASCII, two- and three-byte characters, characters outside the
  // BMP (surrogate pairs in UTF-16), quotes, backslashes and control
  // characters; `units` is the length in UTF-16 code units.
  std::string text(std::size_t units);
  std::string asciiText(std::size_t length);

 private:
  std::uint64_t seed_;
  std::mt19937_64 rng_;
};

struct Domain {
  std::string name;
  std::function<Json(VectorContext&)> emit;
  std::function<Json(const Json& request)> respond;  // may be empty
};

bool registerDomain(Domain domain);
const std::vector<Domain>& domains();

}  // namespace taloxen::oracle

#define TALOXEN_ORACLE_CONCAT_(a, b) a##b
#define TALOXEN_ORACLE_CONCAT(a, b) TALOXEN_ORACLE_CONCAT_(a, b)
// Registers a domain at start-up: TALOXEN_ORACLE_DOMAIN("name", emit, respond).
#define TALOXEN_ORACLE_DOMAIN(...)                                                   \
  [[maybe_unused]] static const bool TALOXEN_ORACLE_CONCAT(oracleDomain, __LINE__) = \
      ::taloxen::oracle::registerDomain(::taloxen::oracle::Domain{__VA_ARGS__})
