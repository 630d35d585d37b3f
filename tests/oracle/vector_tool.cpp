// taloxen_vector_tool: writes the oracle vectors of every registered domain
// and answers the JavaScript checkers' reverse requests.
//
//   taloxen_vector_tool list
//   taloxen_vector_tool emit <dir> [seed]   writes <dir>/<domain>.json
//   taloxen_vector_tool respond <domain>    request JSON on stdin, answer on stdout
#include "tests/oracle/vector_tool.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace taloxen::oracle {

namespace {
// Keeps the registered domains in one list and runs the command line over it: list prints the
// names, emit writes a file per domain, and respond passes stdin to a single domain. Domains
// register from static initialisers in other source files, whose order is not fixed, so the list
// is a function-local static, created on first use. By the time main runs those registrations are
// done, and the commands only read the list.
std::vector<Domain>& registry() {
  static std::vector<Domain> all;
  return all;
}

// Splits the code point into six-bit groups behind a lead byte that tells the length. 0x20ac takes
// the three-byte branch and gives e2 82 ac.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}
}  // namespace

// Takes one generator step per byte and keeps its low eight bits, so count also decides how far
// the stream advances for later draws.
common::Bytes VectorContext::bytes(std::size_t count) {
  common::Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng_());
  return out;
}

std::string VectorContext::text(std::size_t units) {
  static constexpr std::uint32_t kSpecial[] = {0xe9,    0xdf,    0x2713,   0x4e2d, 0x20ac, 0x1f511,
                                               0x1f600, 0x10000, 0x10ffff, '"',    '\\',   '\n',
                                               '/',     0x7f,    0xfeff,   0xfffd};
  std::string out;
  std::size_t used = 0;
  while (used < units) {
    std::uint32_t c;
    if (between(0, 2) == 0) {
      c = kSpecial[between(0, std::size(kSpecial) - 1)];
    } else {
      c = static_cast<std::uint32_t>(between(0x20, 0x7e));
    }
    std::size_t cost = c >= 0x10000 ? 2 : 1;
    // A character beyond 0xffff costs two units and may not fit at the end. With 4 of 5 units
    // used, 0x1f600 would make 6, so a one-unit x replaces it and the length comes out exact.
    if (used + cost > units) c = 'x', cost = 1;
    appendUtf8(out, c);
    used += cost;
  }
  return out;
}

std::string VectorContext::asciiText(std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(between(0x20, 0x7e));
  return out;
}

bool registerDomain(Domain domain) {
  registry().push_back(std::move(domain));
  // The result gives the registration macro a value to initialise a static with, which is what
  // makes the call run at start-up.
  return true;
}

const std::vector<Domain>& domains() {
  return registry();
}

}  // namespace taloxen::oracle

namespace {
using taloxen::oracle::Domain;
using taloxen::oracle::Json;

// The pointer refers into the registry's vector, so it holds only while no further domain is
// registered.
const Domain* findDomain(const std::string& name) {
  for (const Domain& domain : taloxen::oracle::domains()) {
    if (domain.name == name) return &domain;
  }
  return nullptr;
}

int usage() {
  std::cerr << "usage: taloxen_vector_tool list | emit <dir> [seed] | respond <domain>\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1 && args[0] == "list") {
      for (const Domain& domain : taloxen::oracle::domains()) std::cout << domain.name << "\n";
      return 0;
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "emit") {
      std::uint64_t seed = args.size() == 3 ? std::stoull(args[2]) : std::random_device{}();
      std::filesystem::create_directories(args[1]);
      for (const Domain& domain : taloxen::oracle::domains()) {
        // Each domain gets its own stream so adding a domain leaves the
        // others' inputs unchanged for a given seed.
        taloxen::oracle::VectorContext context(seed ^ std::hash<std::string>{}(domain.name));
        Json file = Json::object();
        file["domain"] = domain.name;
        // Records the seed as given, before the domain name is mixed in, so passing this number
        // back to emit reproduces the inputs.
        file["seed"] = seed;
        file["vectors"] = domain.emit(context);
        std::ofstream out(std::filesystem::path(args[1]) / (domain.name + ".json"));
        out << taloxen::common::jsonStringify(file);
        // A failed open also leaves the stream in a failed state, so this one test covers opening
        // and writing. The throw ends the run, and files of earlier domains stay on disk.
        if (!out) throw std::runtime_error("could not write vectors of " + domain.name);
        std::cout << domain.name << " (seed " << seed << ")\n";
      }
      return 0;
    }
    if (args.size() == 2 && args[0] == "respond") {
      const Domain* domain = findDomain(args[1]);
      // A domain registered with nullptr holds an empty function, and calling that would throw, so
      // it is answered like an unknown name.
      if (domain == nullptr || !domain->respond) {
        std::cerr << "no responder for domain " << args[1] << "\n";
        return 2;
      }
      // The extra parentheses around the first argument keep this from being parsed as a function
      // declaration.
      std::string input((std::istreambuf_iterator<char>(std::cin)),
                        std::istreambuf_iterator<char>());
      // The answer is complete before anything is printed, so an exception leaves stdout empty and
      // gives exit status 1.
      std::cout << taloxen::common::jsonStringify(domain->respond(Json::parse(input)));
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << "taloxen_vector_tool: " << error.what() << "\n";
    return 1;
  }
  // Reached when no command matches, including a known command with the wrong number of arguments.
  return usage();
}
