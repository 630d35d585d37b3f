// Host library: page routing, the wire JSON, the dispatcher, the file vault,
// save_text_file behind its dialog seam, and the headless runner.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "core/bridge/command_registry.h"
#include "host/dispatcher.h"
#include "host/embedded_files.h"
#include "host/host_commands.h"
#include "host/json_wire.h"
#include "host/save_text_file.h"
#include "host/vault.h"
#include "host/window.h"

namespace taloxen::host {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Makes a fresh directory for one test; the caller removes it. mkdtemp replaces the six X
// characters in the buffer it is given, so the pattern has to be a writable string and not a
// literal, and the returned pointer is turned into a path before that string goes away.
fs::path makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "taloxen-host-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// Returns the raw bytes, with no newline translation. A file that cannot be opened also gives an
// empty string, so a test for an empty value needs another check, such as modeOf, to prove that
// the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// code under test sees the whole content. It writes straight to the path, without the vault's
// encoding or checks, which lets tests plant bytes the vault would refuse.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so
  // a regular file compares as 0600 and not as 0100600. After a failed stat the zeroed struct
  // yields 0, and the expectation above has already reported the path.
  return st.st_mode & 07777;
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may refer to
    // storage that the change replaces.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset before is unset again, not set to an empty string; the vault
    // treats an empty SNAP_USER_DATA as a case of its own. Nested scopes for one name restore
    // correctly because they are destroyed in reverse order.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  // Empty means the variable was not set at all, which differs from holding an empty string.
  std::optional<std::string> old_;
};

// Runs `body` in a child process whose files may grow to at most `limit`
// bytes, so a write fails part-way as on a full disk. Returns whether the
// body threw.
bool failsWithFileSizeLimit(rlim_t limit, const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    // Going over the file size limit raises SIGXFSZ, which would kill the child by default. With
    // the signal ignored, the write fails with an error instead, and that is the path the body is
    // meant to take.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are set in the child alone, so the parent and the tests after it can
    // still write files of any size.
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    try {
      body();
    } catch (...) {
      // Status 7 marks a throw. _exit skips exit handlers and stdio flushing, so the child does
      // not run the test program's teardown or print its buffered output a second time.
      _exit(7);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that was killed by a signal, or whose body finished normally, counts as not having
  // failed in the expected way.
  return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

// ---- page routing ------------------------------------------------------------

TEST(PageRoutes, ResolveAsTheWindowReloadsAnyScreen) {
  // The transparent comparator lets contains() take the string_view passed by the resolver without
  // building a string for each lookup.
  const std::set<std::string, std::less<>> files{
      "index.html",          "home.html",          "(tabs)/home.html", "onboarding/welcome.html",
      "settings/index.html", "assets/app-1a2b.js", "404.html",         "fonts/inter-400.woff2"};
  auto exists = [&](std::string_view path) { return files.contains(path); };
  // Each pair is a request and the embedded file it must yield. /settings has no settings.html and
  // falls to settings/index.html, /home prefers home.html over the (tabs) variant, and an unknown
  // screen gets index.html so that the page can route it. A missing script yields nothing, since
  // HTML in its place would be run as code.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/onboarding/welcome", "onboarding/welcome.html"},
      {"/onboarding/welcome/", "onboarding/welcome.html"},
      {"/home", "home.html"},
      {"/(tabs)/home", "(tabs)/home.html"},
      {"/settings", "settings/index.html"},
      {"/no/such/screen", "index.html"},
      {"/assets/app-1a2b.js", "assets/app-1a2b.js"},
      {"/assets/missing.js", std::nullopt},
      {"/../../etc/passwd", "index.html"},  // only ever an embedded file
      {"/fonts/inter-400.woff2", "fonts/inter-400.woff2"},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(resolvePagePath(request, exists), expected) << request;
  }
}

TEST(PageRoutes, MimeTypesByExtension) {
  // The extension is matched without regard to case, as index.CSS and head.JPG show. A name
  // without a known extension, including the dot file, falls back to the generic binary type.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"index.html", "text/html"},
      {"assets/index-abc.js", "text/javascript"},
      {"assets/index.CSS", "text/css"},
      {"fonts/inter.woff2", "font/woff2"},
      {"fonts/inter.woff", "font/woff"},
      {"icon.svg", "image/svg+xml"},
      {"coin.png", "image/png"},
      {"head.JPG", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"site.webmanifest", "application/manifest+json"},
      {"data.json", "application/json"},
      {"README", "application/octet-stream"},
      {".well-known", "application/octet-stream"},
      {"blob.bin", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mimeTypeForPath(path), mime) << path;
}

TEST(PageRoutes, EmbeddedPageServesDecompressedFilesOnly) {
  const auto& page = EmbeddedPage::instance();
  // An assertion and not an expectation: with no files embedded, the lookups below would say
  // nothing about routing.
  ASSERT_GT(page.fileCount(), 0u);
  auto index = page.load("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mimeType, "text/html");
  // Finding readable markup shows that the content was decompressed on load and not handed over in
  // its stored form.
  EXPECT_NE(index->content.find("<html"), std::string::npos);
  // An unknown screen answers with the start page, while the two names below, which carry a file
  // extension, answer with nothing. The parent step in the last one must not reach a file of the
  // source tree.
  auto route = page.load("/some/screen/that/does/not/exist");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->path, "index.html");
  EXPECT_FALSE(page.load("/assets/never-built.js"));
  EXPECT_FALSE(page.load("/../CMakeLists.txt"));
}

TEST(PageRoutes, OnlyOurOriginCounts) {
  EXPECT_TRUE(isPageOrigin("taloxen://localhost/index.html"));
  EXPECT_TRUE(isPageOrigin("taloxen://localhost/"));
  // Every entry breaks one part of the origin: another host, an added port, another scheme, user
  // information before the host, or no origin at all. A plain prefix test on the scheme would let
  // several of them through.
  for (const char* uri :
       {"taloxen://evil/index.html", "taloxen://localhost:8080/", "https://localhost/index.html",
        "taloxen://user@localhost/", "about:blank", "", "file:///etc/passwd"}) {
    EXPECT_FALSE(isPageOrigin(uri)) << uri;
  }
  // A missing URI is an accepted input and counts as a foreign origin.
  EXPECT_FALSE(isPageOrigin(nullptr));
}

// ---- wire JSON ---------------------------------------------------------------

TEST(WireJson, KeepsLoneSurrogatesAsGeneralisedUtf8) {
  // A lone surrogate is encoded as if it were an ordinary code point: U+D800 becomes ED A0 80,
  // while the pair D83D DE00 joins into U+1F600, F0 9F 98 80. After an escaped backslash, ud800 is
  // plain text and stays six characters with its backslash. The expected literals are split before
  // A and 0 because a C++ hex escape would otherwise swallow the digit that follows.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"("plain")", "plain"},
      {R"("x\ud800y")", "x\xED\xA0\x80y"},  // lone high
      {R"("\udc00")", "\xED\xB0\x80"},      // lone low
      {R"("\ud800\u0041")",
       "\xED\xA0\x80"
       "A"},                                      // high, then not a low
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a proper pair
      {R"("\ud83d\ude00\udbff")", "\xF0\x9F\x98\x80\xED\xAF\xBF"},
      {"\"\xEF\xB7\x90"
       "0\"",
       "\xEF\xB7\x90"
       "0"},                                              // U+FDD0 as raw text
      {R"("\ufdd0\ud800")", "\xEF\xB7\x90\xED\xA0\x80"},  // escaped U+FDD0 too
      {R"("a\\ud800")", "a\\ud800"},                      // an escaped backslash
  };
  for (const auto& [text, expected] : cases) {
    Json parsed = parseWireJson(text);
    ASSERT_TRUE(parsed.is_string()) << text;
    EXPECT_EQ(parsed.get<std::string>(), expected) << text;
  }
  Json nested = parseWireJson(R"({"k\udfff":["\ud801",{"p":"\udbff!"}],"n":1})");
  EXPECT_EQ(nested["n"], 1);
  EXPECT_EQ(nested["k\xED\xBF\xBF"][0].get<std::string>(), "\xED\xA0\x81");
  EXPECT_EQ(nested["k\xED\xBF\xBF"][1]["p"].get<std::string>(), "\xED\xAF\xBF!");
  EXPECT_THROW(parseWireJson("{\"a\":"), Json::parse_error);
  // Answers never fail on such text: each stray byte is written as U+FFFD.
  EXPECT_EQ(dumpWireJson(Json("x\xED\xA0\x80")), "\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // A whole number held as floating point is written without its fraction, as JavaScript would
  // write it.
  EXPECT_EQ(dumpWireJson(Json{{"n", 5.0}}), "{\"n\":5}");
}

// Deep text is refused before anything walks it (a lone surrogate makes the
// value go through a recursive rewrite as well).
TEST(WireJson, RefusesNestingDeeperThanTheLimitBeforeWalkingIt) {
  // Builds the given number of nested arrays around one lone surrogate, so an accepted value also
  // takes the recursive rewrite.
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + "\"\\ud800\"" + std::string(levels, ']');
  };
  // The limit itself is still accepted and one level more is refused. The 100000 levels show that
  // the refusal comes before any recursion, which could exhaust the stack at that depth.
  EXPECT_NO_THROW(parseWireJson(nested(common::MAX_JSON_DEPTH)));
  for (std::size_t levels : {common::MAX_JSON_DEPTH + 1, std::size_t{100000}}) {
    EXPECT_THROW(parseWireJson(nested(levels)), common::JsonTooDeepError) << levels;
  }
}

TEST(WireJson, FindsAMembersExactText) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"id":123456789012345678901234567890,"command":"x"})",
            "123456789012345678901234567890"},
           {R"( { "command" : "x" , "id" : 1.0 } )", "1.0"},
           {R"({"args":{"id":1},"id":-5e3})", "-5e3"},  // nested members do not count
           {R"({"id":1,"id":2})", "2"},                 // the parser keeps the last one
           {R"({"a":"}\"id\":7","b":[{"id":8}],"id":"s"})", "\"s\""},
           {R"({"\u0069d":42})", "42"},
           {R"({"command":"x"})", std::nullopt},
           {R"([1,2])", std::nullopt},
       }) {
    EXPECT_EQ(topLevelMemberText(c.text, "id"), c.expected) << c.text;
  }
}

// ---- dispatcher ----------------------------------------------------------------

CommandOutcome runAndWait(CommandDispatcher& dispatcher, const std::string& name, Json args) {
  // Turns the callback interface into a blocking call. The lambda refers to this local promise,
  // and get() below does not return until the callback has set it, so the reference stays valid
  // even when the 30 second expectation has already failed.
  std::promise<CommandOutcome> done;
  auto result = done.get_future();
  dispatcher.submit(name, std::move(args), [&](CommandOutcome o) { done.set_value(std::move(o)); });
  EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return result.get();
}

TEST(Dispatcher, UnknownCommandAndArgumentErrorsBeforeTheBodyRuns) {
  bridge::CommandRegistry registry;
  // Atomic because the handler runs on a dispatcher thread while the test reads the count.
  std::atomic<int> bodies{0};
  registry.add("needs_key", [&](const Json& args) {
    // Throws for a missing or mistyped key, so the increment below is reached only with a usable
    // argument.
    std::string key = bridge::requireString(args, "needs_key", "key");
    ++bodies;
    return Json(key);
  });
  CommandDispatcher dispatcher(registry);
  auto unknown = runAndWait(dispatcher, "no_such_command", Json::object());
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "command no_such_command not found");
  // Missing, wrong type, null, and arguments that are not an object at all: each must give the
  // same kind of message, naming both the argument and the command.
  for (Json args : {Json::object(), Json{{"key", 5}}, Json{{"key", nullptr}}, Json::array()}) {
    auto outcome = runAndWait(dispatcher, "needs_key", args);
    EXPECT_FALSE(outcome.ok);
    // rfind with position 0 is a prefix test; the detail after the prefix may vary. The same idiom
    // is used for messages throughout these tests.
    EXPECT_EQ(outcome.error.rfind("invalid args `key` for command `needs_key`", 0), 0u)
        << outcome.error;
  }
  EXPECT_EQ(bodies, 0);
  auto fine = runAndWait(dispatcher, "needs_key", Json{{"key", "k"}});
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(fine.result, "k");
}

// Passcodes and pasted kits reach a command inside the argument object the
// dispatcher owns. Once the command has run, the bytes where they were are
// zeros: a short passcode kept inside its string object as well as a long
// text on the heap, at any depth, on a worker or a queue.
TEST(Dispatcher, ArgumentTextIsWipedOnceTheCommandHasRun) {
  // Address and length of the secret as the command saw it. The pointer is meaningful only while
  // the dispatcher still holds the arguments, so it is read in the completion and at no later
  // point.
  struct Seen {
    const char* data = nullptr;
    std::size_t size = 0;
  };
  // The first two cases differ only in the queue, an empty name meaning none. The 12-character
  // passcode fits in the string object itself, where libstdc++ keeps up to 15 characters, and the
  // 4096-character kit needs the heap, so both storage places are covered.
  struct Case {
    const char* queue;
    Json args;
    std::vector<std::string> path;  // where the secret is
  } cases[] = {
      {"", Json{{"passcode", "hunter2-pass"}}, {"passcode"}},
      {"vault", Json{{"passcode", "hunter2-pass"}}, {"passcode"}},
      {"", Json{{"kit", {{"text", std::string(4096, 'k')}}}}, {"kit", "text"}},
      {"", Json{{"list", Json::array({"first-secret", "second"})}}, {"list", "0"}},
  };
  for (const auto& c : cases) {
    bridge::CommandRegistry registry;
    Seen seen;
    registry.add(
        "use_secret",
        [&](const Json& args) {
          // Follows the path through the arguments; a step is a member name in an object and a
          // decimal index in an array, so list then 0 reaches first-secret.
          const Json* value = &args;
          for (const auto& step : c.path) {
            value = value->is_array() ? &value->at(std::stoul(step)) : &value->at(step);
          }
          // Taken by reference, because a copy would have its own buffer and the test would watch
          // the wrong bytes.
          const auto& text = value->get_ref<const std::string&>();
          seen = {text.data(), text.size()};
          return Json(true);
        },
        c.queue);
    CommandDispatcher dispatcher(registry, 1);
    std::promise<std::string> left;
    dispatcher.submit("use_secret", c.args, [&](CommandOutcome outcome) {
      // Still inside the task, so the arguments have not been released yet.
      EXPECT_TRUE(outcome.ok) << outcome.error;
      // Copies the bytes out while they still exist. The wipe therefore has to happen after the
      // command body and before the completion is called.
      left.set_value(std::string(seen.data, seen.size));
    });
    auto future = left.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Compares against as many zero bytes as the secret was long, so a partial wipe fails as well.
    EXPECT_EQ(future.get(), std::string(seen.size, '\0')) << c.args.dump();
  }
}

TEST(Dispatcher, QueuedCommandsRunOneAtATimeInArrivalOrder) {
  bridge::CommandRegistry registry;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  registry.add(
      "step",
      [&](const Json& args) {
        // More than one call inside the body at once means the queue let two overlap. The short
        // sleep below widens that window, so a broken queue is likely to be caught.
        if (++inside > 1) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
          // On a working queue no two calls meet here; the lock keeps the vector intact if they
          // do, so that the test fails by its expectations and not by a data race.
          std::lock_guard lock(mutex);
          order.push_back(args["n"].get<int>());
        }
        --inside;
        return Json(nullptr);
      },
      "vault");
  // Four workers are available, so the ordering must come from the vault queue and not from there
  // being a single thread.
  CommandDispatcher dispatcher(registry, 4);
  std::vector<std::future<CommandOutcome>> results;
  std::vector<std::shared_ptr<std::promise<CommandOutcome>>> promises;
  for (int n = 0; n < 20; ++n) {
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    results.push_back(promise->get_future());
    // The callback shares ownership of its promise, so the promise lives until the outcome is set,
    // whatever the loop or the vector does.
    dispatcher.submit("step", Json{{"n", n}},
                      [promise](CommandOutcome o) { promise->set_value(o); });
    promises.push_back(promise);
  }
  for (auto& r : results)
    ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  // With one call at a time in arrival order, the recorded numbers are exactly 0 to 19. An overlap
  // could leave them sorted by luck, which is why it has its own flag.
  std::vector<int> expected(20);
  for (int n = 0; n < 20; ++n) expected[n] = n;
  EXPECT_EQ(order, expected);
}

// A completion may submit the next command. When that happens while the
// window shuts the dispatcher down, the new command is refused at once, so
// shutdown sees every lane idle and joins it instead of waiting out its
// deadline and leaving a thread behind.
TEST(Dispatcher, ACompletionThatSubmitsDuringShutdownIsRefusedAndShutdownEndsClean) {
  // Three parties meet here: the worker inside slow, the main thread in shutdown, and a helper
  // that releases slow. The completion of slow then calls submit again on the same dispatcher, so
  // submit must not depend on a lock that the caller of the completion still holds.
  bridge::CommandRegistry registry;
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  registry.add("slow", [&](const Json&) {
    started.set_value();
    released.wait();
    return Json(nullptr);
  });
  registry.add("next", [](const Json&) { return Json(nullptr); });
  CommandDispatcher dispatcher(registry, 1);
  std::promise<CommandOutcome> nextOutcome;
  dispatcher.submit("slow", Json::object(), [&](CommandOutcome) {
    dispatcher.submit("next", Json::object(),
                      [&](CommandOutcome o) { nextOutcome.set_value(std::move(o)); });
  });
  // Shutdown may begin only once slow is really running; otherwise it could find nothing to wait
  // for and the test would prove nothing.
  started.get_future().wait();
  std::thread releaser([&] {
    // Let shutdown begin waiting for the running command, then end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  // The release comes after about 100 milliseconds, far inside the 3 second deadline, so a false
  // result means a lane was still busy or could not be joined.
  bool clean = dispatcher.shutdown(std::chrono::seconds(3));
  // Joined before any assertion can leave the test, since destroying a joinable thread ends the
  // process.
  releaser.join();
  EXPECT_TRUE(clean);
  auto next = nextOutcome.get_future();
  // The refusal must arrive through the completion like any other outcome; a call dropped silently
  // would leave this future unset.
  ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  CommandOutcome outcome = next.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "the wallet is shutting down");
}

// ---- file vault ------------------------------------------------------------------

class FileVault : public testing::Test {
 protected:
  void SetUp() override {
    root_ = makeTempDir();
    // From here on the vault functions resolve to the test's own directory and not to the user's.
    // setenv copies the text, so the pointer need not outlive the call.
    env_.emplace("SNAP_USER_DATA", root_.c_str());
    // The command registry is shared by the whole process while SetUp runs for each test, so
    // registration is limited to the first one.
    static std::once_flag once;
    std::call_once(once, [] { registerVaultCommands(bridge::commandRegistry()); });
  }
  void TearDown() override {
    // The variable is restored before the directory goes, so it never names a removed path.
    env_.reset();
    fs::remove_all(root_);
  }
  fs::path vaultDir() const { return root_ / "vault" / "taloxen.wallet.mldsa65.profile"; }
  // Runs a command through the registry, which turns a thrown error into an outcome. Tests that
  // need the exception itself, as in a forked child, call vaultSet directly.
  static CommandOutcome call(const std::string& name, const Json& args) {
    return runCommand(bridge::commandRegistry(), name, args);
  }

  fs::path root_;
  std::optional<ScopedEnv> env_;
};

TEST_F(FileVault, FileNamesAreTheHexOfTheKeysUtf8Bytes) {
  // Each UTF-8 byte becomes two lowercase hex digits: ab is 61 62, and é is C3 A9. The name thus
  // holds no separator or non-ASCII byte whatever the key contains, and it can be decoded again,
  // which the key listing relies on.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a", "61.json"},
      {"ab", "6162.json"},
      {"é", "c3a9.json"},
      {"鍵", "e98db5.json"},
      {"taloxen.wallet.slots.v1", "74616c6f78656e2e77616c6c65742e736c6f74732e7631.json"},
  };
  for (const auto& [key, name] : cases) {
    EXPECT_EQ(snap_vault_path(key), vaultDir() / name) << key;
  }
  ASSERT_TRUE(snap_vault_dir());
  EXPECT_EQ(*snap_vault_dir(), vaultDir());
}

TEST_F(FileVault, RoundTripKeepsExactBytesAndPrivateModes) {
  // Larger than a typical I/O buffer, with a changing letter at every 97th byte (a at 0, t at 97),
  // so a lost or moved block changes the content and not only its length.
  std::string big(300 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  // The empty value matters: reading it back must give an empty string and not the null that
  // stands for a missing key.
  const std::vector<std::pair<std::string, std::string>> values{
      {"ab", "{\"v\":1}"}, {"鍵", "héllo ✓ 鍵 \U0001F600"}, {"big", big}, {"empty", ""}};
  ::umask(022);
  for (const auto& [key, value] : values) {
    auto set = call("vault_set", Json{{"key", key}, {"value", value}});
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_TRUE(set.result.is_null());
    auto get = call("vault_get", Json{{"key", key}});
    ASSERT_TRUE(get.ok) << get.error;
    EXPECT_EQ(get.result, value);
    EXPECT_EQ(readFile(*snap_vault_path(key)), value);  // no header, no newline
    // Under the umask of 022 a file created with default permissions would be 0644, so 0600 shows
    // that the vault restricts the mode itself.
    EXPECT_EQ(modeOf(*snap_vault_path(key)), 0600u);
  }
  EXPECT_EQ(modeOf(vaultDir()), 0700u);
  EXPECT_FALSE(fs::exists(vaultDir() / "6162.tmp"));
  auto replaced = call("vault_set", Json{{"key", "ab"}, {"value", "2"}});
  ASSERT_TRUE(replaced.ok);
  EXPECT_EQ(readFile(vaultDir() / "6162.json"), "2");
}

TEST_F(FileVault, MissingValuesAreNullAndDeletingThemSucceeds) {
  // A key that was never written is a successful answer with a null result, not an error, so
  // callers can tell it from a storage failure.
  auto get = call("vault_get", Json{{"key", "never-written"}});
  ASSERT_TRUE(get.ok) << get.error;
  EXPECT_TRUE(get.result.is_null());
  auto del = call("vault_delete", Json{{"key", "never-written"}});
  EXPECT_TRUE(del.ok) << del.error;

  ASSERT_TRUE(call("vault_set", Json{{"key", "k"}, {"value", "v"}}).ok);
  ASSERT_TRUE(call("vault_delete", Json{{"key", "k"}}).ok);
  // 6b is the hex of k. The file itself must be gone, since an emptied file would read back as an
  // empty string.
  EXPECT_FALSE(fs::exists(vaultDir() / "6b.json"));
  EXPECT_TRUE(call("vault_get", Json{{"key", "k"}}).result.is_null());
}

TEST_F(FileVault, EveryFailureHasItsMessage) {
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, Json>>{{"vault_get", Json{{"key", ""}}},
                                                 {"vault_set", Json{{"key", ""}, {"value", "v"}}},
                                                 {"vault_delete", Json{{"key", ""}}}}) {
    auto outcome = call(name, args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "vault key cannot be empty") << name;
  }
  // The inner catch checks the message and throws again, so the outer macro can check the type
  // too; without the rethrow it would see no exception. A bare file name has no parent directory
  // in which to place the value.
  EXPECT_THROW(
      {
        try {
          snap_vault_set("61.json", "v");
        } catch (const VaultError& e) {
          EXPECT_STREQ(e.what(), "snap vault path has no parent directory");
          throw;
        }
      },
      VaultError);

  // A value file that is a directory: reading and removing report the system's error.
  fs::create_directories(vaultDir() / "64.json");
  auto get = call("vault_get", Json{{"key", "d"}});
  EXPECT_FALSE(get.ok);
  EXPECT_EQ(get.error, "Is a directory (os error 21)");
  auto del = call("vault_delete", Json{{"key", "d"}});
  EXPECT_FALSE(del.ok);
  EXPECT_EQ(del.error, "Is a directory (os error 21)");

  // Planted directly, because the vault command accepts only valid text. 62.json belongs to the
  // key b, and reading it must report the encoding and not return damaged text.
  writeFile(vaultDir() / "62.json", "\xff\xfe not utf-8");
  auto bad = call("vault_get", Json{{"key", "b"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "stream did not contain valid UTF-8");

  // Text with a lone surrogate could be stored but never read back as UTF-8.
  auto lone = call("vault_set", parseWireJson(R"({"key":"a","value":"x\ud800"})"));
  EXPECT_EQ(lone.error,
            "invalid args `value` for command `vault_set`: lone UTF-16 surrogate in string");
  EXPECT_FALSE(fs::exists(vaultDir() / "61.json"));

  // SNAP_USER_DATA names a file: the directory chain cannot be created.
  writeFile(root_ / "file", "");
  // Overrides the fixture's value until the end of this test body, and is undone before TearDown
  // restores the original one. A path below a regular file fails with ENOTDIR, 20 on Linux.
  ScopedEnv file("SNAP_USER_DATA", (root_ / "file").c_str());
  auto set = call("vault_set", Json{{"key", "a"}, {"value", "v"}});
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.error, "Not a directory (os error 20)");
}

TEST_F(FileVault, AFailedWriteLeavesThePreviousValue) {
  ASSERT_TRUE(call("vault_set", Json{{"key", "a"}, {"value", "previous"}}).ok);
  std::string large(64 * 1024, 'n');
  // The value is 64 KiB against a limit of 4096 bytes, so the write breaks off part-way. The child
  // shares the directory with the parent, which can then inspect what was left behind.
  EXPECT_TRUE(failsWithFileSizeLimit(4096, [&] { vaultSet("a", large); }));
  EXPECT_EQ(readFile(vaultDir() / "61.json"), "previous");
  // A failed attempt must not block later ones: the same key can be written again at once.
  ASSERT_TRUE(call("vault_set", Json{{"key", "a"}, {"value", "next"}}).ok);
  EXPECT_EQ(readFile(vaultDir() / "61.json"), "next");
  // The failed write removed its temporary file.
  std::vector<std::string> left;
  for (const auto& file : fs::directory_iterator(vaultDir())) {
    left.push_back(file.path().filename().string());
  }
  // Exactly one entry may remain, which catches a leftover temporary whatever its name.
  EXPECT_EQ(left, std::vector<std::string>{"61.json"});
}

// Two wallet processes may write one key at the same moment. Each writer here
// is its own process (the in-process lock cannot order them); all start
// together, and whatever the interleaving, the stored value must be whole and
// one whose writer answered ok.
TEST_F(FileVault, ConcurrentWritersNeverStoreAValueThatFailed) {
  constexpr int kRounds = 40;
  constexpr int kWriters = 4;
  for (int round = 0; round < kRounds; ++round) {
    // A pipe serves as the starting gate. Nobody writes to it; the readers wake when its last
    // write end is closed.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<std::pair<pid_t, std::string>> writers;
    for (int w = 0; w < kWriters; ++w) {
      // Letter and length both depend on the writer: the first stores 131072 times a, the second
      // 131073 times b. Content mixed from two writers, or cut short, equals none of the values.
      std::string value(128 * 1024 + w, static_cast<char>('a' + w));
      pid_t pid = fork();
      // Each child first closes its inherited write end; while any copy stays open, including its
      // own, the read would not reach end of file. The parent closes its copy after the last fork,
      // which releases all four together.
      if (pid == 0) {
        ::close(gate[1]);
        char byte;
        (void)!::read(gate[0], &byte, 1);  // returns at end of file: everyone starts
        try {
          vaultSet("race", value);
        } catch (...) {
          // A writer is allowed to fail. Status 7 only keeps its value out of the set of
          // acceptable results.
          _exit(7);
        }
        _exit(0);
      }
      ASSERT_GT(pid, 0);
      writers.emplace_back(pid, std::move(value));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::set<std::string> answeredOk;
    // Every writer is reaped before the file is read, so the stored value is final for this round.
    for (const auto& [pid, value] : writers) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) answeredOk.insert(value);
    }
    std::string stored = readFile(vaultDir() / "72616365.json");
    // 72616365 is the hex of race. If no writer succeeded the set is empty and this fails too, so
    // at least one must win in each round.
    ASSERT_TRUE(answeredOk.contains(stored))
        << "round " << round << ": stored " << stored.size() << " bytes of '" << stored.substr(0, 1)
        << "', " << answeredOk.size() << " writers answered ok";
  }
  for (const auto& file : fs::directory_iterator(vaultDir())) {
    EXPECT_EQ(file.path().filename().string().find(TEMPORARY_MARKER), std::string::npos)
        << file.path();
  }
}

TEST_F(FileVault, TemporariesOfDeadProcessesAreRemovedBeforeTheFirstWrite) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Reaping matters: until it is waited for, an exited child remains a zombie and its process id
  // still exists, so its file could look as if it had a live writer.
  waitpid(gone, nullptr, 0);
  fs::create_directories(vaultDir());
  auto temporary = [&](pid_t pid) {
    // The name is the target file, a marker, the writer's process id and a random-looking suffix.
    // The cleanup has to read the process id back out of it to tell an abandoned file from one
    // still in use.
    return vaultDir() / ("61.json.tmp-" + std::to_string(pid) + "-a1B2c3");
  };
  const std::vector<std::pair<fs::path, bool>> files{
      {temporary(gone), false},                     // its writer is gone
      {temporary(::getpid()), true},                // a writer that still runs
      {vaultDir() / "61.json.tmp-x-a1B2c3", true},  // not a name the vault writes
      {vaultDir() / "notes.txt", true},
  };
  for (const auto& [path, kept] : files) writeFile(path, "partial");
  // The write is for the key b while the temporaries belong to 61.json, the key a, so the cleanup
  // has to cover the whole directory and not just the key being stored.
  ASSERT_TRUE(call("vault_set", Json{{"key", "b"}, {"value", "v"}}).ok);
  for (const auto& [path, kept] : files) EXPECT_EQ(fs::exists(path), kept) << path;
}

TEST_F(FileVault, DesktopKeyVaultUsesTheSameFiles) {
  auto vault = desktopKeyVault();
  EXPECT_FALSE(vault->getItem("slot"));
  vault->setItem("slot", "[1]");
  EXPECT_EQ(readFile(vaultDir() / "736c6f74.json"), "[1]");
  EXPECT_EQ(vault->getItem("slot"), "[1]");
  // The wipe deletes what the listing names: every key, decoded from its file name.
  vault->setItem("taloxen.wallet.x.v1", "{}");
  auto keys = vault->listKeys();
  // Directory order is unspecified, so the keys are sorted before they are compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"slot", "taloxen.wallet.x.v1"}));
  vault->deleteItem("taloxen.wallet.x.v1");
  vault->deleteItem("slot");
  // The second delete is deliberate: removing a key that is already gone must not throw.
  vault->deleteItem("slot");
  EXPECT_FALSE(vault->getItem("slot"));
  EXPECT_TRUE(vault->listKeys().empty());
}

TEST_F(FileVault, EmptySnapUserDataMeansTheSecretStore) {
  // Hides the fixture's directory for this test only. An empty variable selects the secret store,
  // so neither a vault directory nor a file path exists.
  ScopedEnv empty("SNAP_USER_DATA", "");
  // No bus at all, so reaching the secret store fails visibly.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/taloxen-test-bus");
  EXPECT_FALSE(snap_vault_dir());
  EXPECT_FALSE(snap_vault_path(""));
  // The empty key is chosen on purpose. The file vault would refuse it with its own message, so an
  // error about secure storage proves which of the two stores was asked.
  auto get = call("vault_get", Json{{"key", ""}});
  EXPECT_FALSE(get.ok);
  EXPECT_EQ(get.error.rfind("Couldn't access platform secure storage: ", 0), 0u) << get.error;
  // A missing argument is refused before the store is touched.
  auto missing = call("vault_get", Json::object());
  EXPECT_EQ(missing.error.rfind("invalid args `key` for command `vault_get`", 0), 0u)
      << missing.error;
  // The fixture's own directory must stay untouched: nothing may fall back to files when the
  // secret store cannot be reached.
  EXPECT_FALSE(fs::exists(vaultDir()));
}

// ---- save_text_file ------------------------------------------------------------

class RecordingDialog final : public SaveDialog {
 public:
  // The location URI to hand back; while it is unset, the dialog behaves as if the user had
  // cancelled.
  std::optional<std::string> answer;
  std::vector<SaveDialogRequest> requests;
  std::optional<std::string> chooseLocation(const SaveDialogRequest& request) override {
    // Recorded before answering, so a test can check what was asked, or that the dialog was never
    // opened, even when the answer is a cancel.
    requests.push_back(request);
    return answer;
  }
};

std::string fileUri(const fs::path& path) {
  // Nothing is percent-encoded, so this suits only paths of plain characters such as the temporary
  // ones used here.
  return "file://" + path.string();
}

TEST(SaveTextFile, JsonFilterOnlyForNamesEndingInDotJson) {
  // The test is an exact, case-sensitive suffix match: .json alone qualifies, while kit.JSON and a
  // name with a trailing space do not.
  const std::vector<std::pair<std::string, bool>> cases{
      {"taloxen-recovery-kit-2025-01-31.json", true},
      {".json", true},
      {"notes.txt", false},
      {"kit.JSON", false},
      {"json", false},
      {"a.json ", false},
      {"", false},
      {"x.json.txt", false}};
  for (const auto& [name, filter] : cases) {
    RecordingDialog dialog;
    EXPECT_FALSE(saveTextFile(dialog, name, "{}"));  // cancelled
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].suggestedName, name);
    EXPECT_EQ(dialog.requests[0].jsonFilter, filter) << name;
  }
}

TEST(SaveTextFile, WritesReplacesAndReportsErrors) {
  fs::path dir = makeTempDir();
  RecordingDialog dialog;

  // Cancelled: false, nothing written.
  EXPECT_FALSE(saveTextFile(dialog, "kit.json", "{}"));
  EXPECT_TRUE(fs::is_empty(dir));

  // A new file: exact content, 0600.
  ::umask(022);
  // With a umask of 022 a default file would be 0644; a newly created one must be 0600. The
  // existing file below keeps the 0644 its owner gave it, so the two rules are tested apart.
  dialog.answer = fileUri(dir / "kit.json");
  EXPECT_TRUE(saveTextFile(dialog, "kit.json", "{\"kit\":\"✓\"}"));
  EXPECT_EQ(readFile(dir / "kit.json"), "{\"kit\":\"✓\"}");
  EXPECT_EQ(modeOf(dir / "kit.json"), 0600u);

  // An existing, longer file is replaced completely and keeps its mode.
  writeFile(dir / "old.txt", std::string(1000, 'o'));
  ::chmod((dir / "old.txt").c_str(), 0644);
  dialog.answer = fileUri(dir / "old.txt");
  EXPECT_TRUE(saveTextFile(dialog, "old.txt", "short"));
  // Five bytes replace a thousand. Without truncation or replacement, the rest of the old text
  // would follow.
  EXPECT_EQ(readFile(dir / "old.txt"), "short");
  EXPECT_EQ(modeOf(dir / "old.txt"), 0644u);

  // Locations that are not local files, and system errors, reject the call.
  dialog.answer = "https://example.org/kit.json";
  EXPECT_THROW(saveTextFile(dialog, "kit.json", "{}"), common::UserError);
  // The folder is missing, not just the file. Saving must not create it, and the system's own
  // message has to reach the user.
  dialog.answer = fileUri(dir / "missing" / "kit.json");
  try {
    saveTextFile(dialog, "kit.json", "{}");
    ADD_FAILURE() << "expected an error";
  } catch (const common::UserError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }

  // A write that fails part-way leaves the existing file as it was, and no
  // temporary file behind.
  EXPECT_TRUE(failsWithFileSizeLimit(
      4096, [&] { writeTextFileReplacing(dir / "kit.json", std::string(64 * 1024, 'z')); }));
  EXPECT_EQ(readFile(dir / "kit.json"), "{\"kit\":\"✓\"}");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  // Only kit.json and old.txt may be left. The refused locations and the broken write add nothing.
  EXPECT_EQ(entries, 2u);
  fs::remove_all(dir);
}

TEST(SaveTextFile, ArgumentsAreCheckedBeforeTheDialogOpens) {
  bridge::CommandRegistry registry;
  auto dialog = std::make_shared<RecordingDialog>();
  registerSaveTextFileCommand(registry, dialog);
  auto missing = runCommand(registry, "save_text_file", Json{{"fileName", "a.json"}});
  EXPECT_EQ(missing.error.rfind("invalid args `contents` for command `save_text_file`", 0), 0u)
      << missing.error;
  auto mistyped = runCommand(registry, "save_text_file", Json{{"fileName", 1}, {"contents", ""}});
  EXPECT_EQ(mistyped.error.rfind("invalid args `fileName` for command `save_text_file`", 0), 0u);
  // One count covers both calls: the user must not be asked for a location when the command cannot
  // succeed.
  EXPECT_TRUE(dialog->requests.empty());
}

TEST(SaveTextFile, TitleNamesThePurposeAndIsBounded) {
  bridge::CommandRegistry registry;
  auto dialog = std::make_shared<RecordingDialog>();
  registerSaveTextFileCommand(registry, dialog);
  // The longest accepted title, 120 going by the refusal text; one character more must be refused
  // and not cut.
  const std::string longest(SAVE_DIALOG_TITLE_LIMIT, 'T');
  struct Case {
    Json title;  // null: not sent
    std::string shownTitle;
    std::string error;  // the start of the refusal; empty when the dialog opens
  };
  // The last two titles are not valid UTF-8: one holds an encoded surrogate, the other ends in the
  // middle of a two-byte character. Both must be refused before they reach the dialog.
  const std::vector<Case> cases{
      {nullptr, "", ""},
      {"Save Recovery Kit", "Save Recovery Kit", ""},
      {"Adressbuch speichern ✓", "Adressbuch speichern ✓", ""},
      {longest, longest, ""},
      {longest + "T", "", "invalid args `title` for command `save_text_file`: longer than 120"},
      {7, "", "invalid args `title` for command `save_text_file`"},
      {"Save \xed\xa0\x80", "", "invalid args `title` for command `save_text_file`"},
      {"Save \xc3", "", "invalid args `title` for command `save_text_file`"},
  };
  for (const auto& c : cases) {
    // One dialog serves all the cases, so the record of the case before has to be cleared.
    dialog->requests.clear();
    Json args{{"fileName", "kit.json"}, {"contents", "{}"}};
    if (!c.title.is_null()) args["title"] = c.title;
    auto result = runCommand(registry, "save_text_file", args);
    if (c.error.empty()) {
      // The dialog cancels here, having no answer set, and a cancel is not an error.
      EXPECT_EQ(result.error, "") << c.title.dump();
      ASSERT_EQ(dialog->requests.size(), 1u) << c.title.dump();
      EXPECT_EQ(dialog->requests[0].title, c.shownTitle);
      EXPECT_EQ(dialog->requests[0].suggestedName, "kit.json");
    } else {
      EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
      EXPECT_TRUE(dialog->requests.empty()) << "the dialog opened for " << c.shownTitle;
    }
  }
}

TEST(SaveTextFile, StartsInTheDocumentsFolderOrHome) {
  fs::path dir = makeTempDir();
  fs::create_directory(dir / "Documents");
  writeFile(dir / "file", "x");
  const std::string home = (dir / "home").string();
  const std::string documentsDir = (dir / "Documents").string();
  const std::string missing = (dir / "missing").string();
  const std::string file = (dir / "file").string();
  // The pointers refer to the strings above, which must outlive this list. Unset, empty, missing
  // and not a directory all lead to home. The home folder is never created here, so it must be
  // returned without being checked.
  const std::vector<std::pair<const char*, std::string>> cases{
      {nullptr, home},         {"", home},           {documentsDir.c_str(), documentsDir},
      {missing.c_str(), home}, {file.c_str(), home},
  };
  for (const auto& [documents, expected] : cases) {
    EXPECT_EQ(saveDialogStartFolder(documents, home), expected) << (documents ? documents : "null");
  }
  fs::remove_all(dir);
}

// ---- read_clipboard_text -------------------------------------------------------

// Stands in for the display's clipboard, which a unit test cannot own.
class FixedClipboard final : public ClipboardReader {
 public:
  std::optional<std::string> text;
  bool hung = false;
  std::optional<std::string> readText() override {
    // Imitates a clipboard owner that never replies: the reader reports it by throwing, and the
    // command must turn that into an error answer.
    if (hung) throw common::UserError("The clipboard did not answer.");
    return text;
  }
};

TEST(ReadClipboardText, AnswersBoundedUtf8TextOrNull) {
  bridge::CommandRegistry registry;
  auto clipboard = std::make_shared<FixedClipboard>();
  registerReadClipboardTextCommand(registry, clipboard);
  const std::string longest(CLIPBOARD_TEXT_LIMIT, 'a');
  struct Case {
    std::optional<std::string> text;
    bool hung;
    Json answer;
    std::string error;
  };
  // No text at all gives null and empty text gives an empty string. Surrounding spaces and the
  // newline are kept, one byte over 64 KiB is refused and not cut, and the stray byte E9 becomes
  // U+FFFD, so the answer is still valid UTF-8.
  const std::vector<Case> cases{
      {std::nullopt, false, nullptr, ""},
      {"", false, "", ""},
      {" 0x5Ab1000000000000000000000000000000002c3d\n", false,
       " 0x5Ab1000000000000000000000000000000002c3d\n", ""},
      {"wc:a1@2?relay-protocol=irn&symKey=ff ✓", false, "wc:a1@2?relay-protocol=irn&symKey=ff ✓",
       ""},
      {longest, false, longest, ""},
      {longest + "a", false, nullptr, "The clipboard holds more than 64 KiB of text."},
      {"caf\xe9", false, "caf\xef\xbf\xbd", ""},
      {std::nullopt, true, nullptr, "The clipboard did not answer."},
  };
  for (const auto& c : cases) {
    clipboard->text = c.text;
    clipboard->hung = c.hung;
    auto result = runCommand(registry, "read_clipboard_text", Json::object());
    // Only the first 40 bytes go into a failure message, as two of the cases hold about 64 KiB.
    EXPECT_EQ(result.error, c.error) << c.text.value_or("(none)").substr(0, 40);
    EXPECT_EQ(result.ok, c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(result.result, c.answer) << c.text.value_or("(none)").substr(0, 40);
    }
  }
}

// ---- open_text_file ------------------------------------------------------------

class AnsweringOpenDialog final : public OpenDialog {
 public:
  std::optional<std::string> answer;
  std::vector<OpenDialogRequest> requests;
  std::optional<std::string> chooseFile(const OpenDialogRequest& request) override {
    requests.push_back(request);
    return answer;
  }
};

TEST(OpenTextFile, ReadsSmallUtf8FilesAndRefusesTheRest) {
  fs::path dir = makeTempDir();
  writeFile(dir / "book.json", "{\"contacts\":[]} ✓");
  writeFile(dir / "limit.txt", std::string(OPEN_TEXT_FILE_LIMIT, 'a'));
  writeFile(dir / "large.txt", std::string(OPEN_TEXT_FILE_LIMIT + 1, 'a'));
  writeFile(dir / "latin1.txt", "caf\xe9");
  writeFile(dir / "empty.txt", "");
  fs::create_directory(dir / "folder");
  // An empty second field means the file must open. The limit is inclusive: exactly 1 MiB is read
  // and one more byte is refused.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"book.json", ""},
      {"limit.txt", ""},
      {"empty.txt", ""},
      {"large.txt", "The file is larger than 1 MiB."},
      {"latin1.txt", "The file is not UTF-8 text."},
      {"folder", "Not a regular file."},
      {"missing.txt", "No such file or directory (os error 2)"}};
  for (const auto& [name, error] : cases) {
    AnsweringOpenDialog dialog;
    dialog.answer = fileUri(dir / name);
    try {
      auto opened = openTextFile(dialog, OpenDialogRequest{"Import", true});
      // Reached only when opening succeeded, so it also fails a case that was meant to be refused;
      // the catch below checks the wording of the others.
      EXPECT_EQ(error, "") << name;
      ASSERT_TRUE(opened) << name;
      EXPECT_EQ(opened->fileName, name);
      EXPECT_EQ(opened->text, readFile(dir / name));
    } catch (const common::UserError& e) {
      EXPECT_EQ(e.what(), error) << name;
    }
  }
  // A pipe has no end to read to; it is refused without blocking.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  AnsweringOpenDialog dialog;
  dialog.answer = fileUri(dir / "pipe");
  EXPECT_THROW(openTextFile(dialog, {}), common::UserError);
  fs::remove_all(dir);
}

TEST(OpenTextFile, CommandAnswersNullWhenCancelledAndTheTextOtherwise) {
  fs::path dir = makeTempDir();
  writeFile(dir / "book.json", "{}");
  bridge::CommandRegistry registry;
  auto dialog = std::make_shared<AnsweringOpenDialog>();
  registerOpenTextFileCommand(registry, dialog);
  auto cancelled =
      runCommand(registry, "open_text_file", Json{{"title", "Import"}, {"json", true}});
  EXPECT_EQ(cancelled.error, "");
  EXPECT_TRUE(cancelled.result.is_null());
  ASSERT_EQ(dialog->requests.size(), 1u);
  EXPECT_EQ(dialog->requests[0].title, "Import");
  EXPECT_TRUE(dialog->requests[0].jsonFilter);
  dialog->answer = fileUri(dir / "book.json");
  // Sent with no arguments, so the title and the filter flag must both be optional.
  auto opened = runCommand(registry, "open_text_file", Json::object());
  EXPECT_EQ(opened.result, (Json{{"fileName", "book.json"}, {"text", "{}"}}));
  dialog->answer = "https://example.org/book.json";
  EXPECT_NE(runCommand(registry, "open_text_file", Json::object()).error, "");
  fs::remove_all(dir);
}

TEST(OpenExternalUrl, OnlyWebLinksLeaveTheWallet) {
  // Plain http is accepted for the loopback hosts in all three spellings, name, IPv4 and IPv6, and
  // the scheme is matched without regard to case.
  for (const char* url : {"https://taloxen.network/docs", "http://127.0.0.1:8545/",
                          "http://localhost:3000/", "http://[::1]:8545/", "HTTPS://Example.org"}) {
    EXPECT_TRUE(isExternalWebUrl(url)) << url;
  }
  // Plain http leaves the computer unencrypted; a host that only starts like
  // a loopback address is somebody else's.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "taloxen://localhost/",
                          "mailto:a@b.c", "https://", "not a url", "", "http://example.org/",
                          "http://127.0.0.1.example.org/", "http://10.0.0.1/"}) {
    EXPECT_FALSE(isExternalWebUrl(url)) << url;
    try {
      // The opener must repeat the check itself and throw. Only refused links are passed to it, so
      // the test starts no browser.
      openExternalUrl(url);
      ADD_FAILURE() << url;
    } catch (const common::UserError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Only https links (or http on this computer)", 0), 0u);
    }
  }
}

// ---- the headless runner ---------------------------------------------------------

struct ProcessResult {
  // Stays -1 when the program did not exit normally, which no real exit status can equal.
  int status = -1;
  std::string out;
  std::string err;
};

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  // Inside single quotes the shell treats every character literally except the quote, which is
  // written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& env, const std::string& input = "") {
  fs::path dir = makeTempDir();
  writeFile(dir / "in", input);
  std::string command =
      "cd " + shellQuote(dir.string()) + " && env " + env + " " + shellQuote(program);
  for (const auto& arg : args) command += " " + shellQuote(arg);
  command += " <in >out 2>err";
  int raw = std::system(command.c_str());
  // The value from system is a wait status and must be decoded. Both output files are read here,
  // before the directory is removed.
  ProcessResult run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir / "out"),
                    readFile(dir / "err")};
  fs::remove_all(dir);
  return run;
}

ProcessResult runDesktop(const std::vector<std::string>& args, const std::string& env,
                         const std::string& input = "") {
  return runProgram(TALOXEN_DESKTOP_EXECUTABLE, args, env, input);
}

ProcessResult runRunner(const std::vector<std::string>& args, const std::string& env,
                        const std::string& input = "") {
  return runProgram(TALOXEN_RUNNER_EXECUTABLE, args, env, input);
}

class Headless : public testing::Test {
 protected:
  void SetUp() override { root_ = makeTempDir(); }
  void TearDown() override { fs::remove_all(root_); }
  std::string env() const {
    // All three locations point below the test's root, so the programs cannot touch the real
    // wallet data of whoever runs the tests.
    return "SNAP_USER_DATA=" + shellQuote((root_ / "snap").string()) +
           " XDG_DATA_HOME=" + shellQuote((root_ / "data").string()) +
           " HOME=" + shellQuote(root_.string());
  }
  fs::path root_;
};

// The runner, and the window program, which hands --invoke to the runner.
TEST_F(Headless, InvokePrintsTheResultOrTheError) {
  for (const char* program : {TALOXEN_RUNNER_EXECUTABLE, TALOXEN_DESKTOP_EXECUTABLE}) {
    SCOPED_TRACE(program);
    // The second program starts without the first one's vault, so it cannot pass by reading a
    // value the other one stored.
    fs::remove_all(root_ / "snap");
    auto invoke = [&](const std::vector<std::string>& args, const std::string& environment) {
      return runProgram(program, args, environment);
    };
    ProcessResult set = invoke({"--invoke", "vault_set", R"({"key":"a","value":"héllo"})"}, env());
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "null\n");
    EXPECT_EQ(readFile(root_ / "snap/vault/taloxen.wallet.mldsa65.profile/61.json"), "héllo");

    ProcessResult get = invoke({"--invoke", "vault_get", R"({"key":"a"})"}, env());
    EXPECT_EQ(get.status, 0) << get.err;
    // Results are printed as JSON, hence the quotes around a string, and end with one newline.
    EXPECT_EQ(get.out, "\"héllo\"\n");

    ProcessResult missing = invoke({"--invoke", "vault_get", R"({"key":"zz"})"}, env());
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "null\n");

    ProcessResult unknown = invoke({"--invoke", "no_such_command", "{}"}, env());
    // Failures give status 1 and a plain message on the error stream, leaving standard output
    // empty for scripts that parse it.
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "command no_such_command not found\n");
    EXPECT_EQ(unknown.out, "");

    ProcessResult noKey = invoke({"--invoke", "vault_get", "{}"}, env());
    EXPECT_EQ(noKey.status, 1);
    EXPECT_EQ(noKey.err.rfind("invalid args `key` for command `vault_get`", 0), 0u) << noKey.err;

    ProcessResult badJson = invoke({"--invoke", "vault_get", "{key"}, env());
    EXPECT_EQ(badJson.status, 1);
    EXPECT_EQ(badJson.err.rfind("invalid JSON arguments", 0), 0u);

    // A core command, with its data under XDG_DATA_HOME.
    ProcessResult core = invoke({"--invoke", "get_wallet_lock_timeout_minutes"}, env());
    EXPECT_EQ(core.status, 0) << core.err;
    EXPECT_EQ(core.out, "5\n");

    ProcessResult noWindow =
        invoke({"--invoke", "save_text_file", R"({"fileName":"a.json","contents":"{}"})"}, env());
    EXPECT_EQ(noWindow.status, 1);
    EXPECT_EQ(noWindow.err, "save_text_file needs the wallet window\n");
  }
}

// A window program copied without its runner still answers, in its own process.
TEST_F(Headless, TheWindowProgramAnswersAloneWithoutARunnerBesideIt) {
  fs::path alone = root_ / "alone" / "taloxen_wallet_desktop";
  fs::create_directories(alone.parent_path());
  fs::copy_file(TALOXEN_DESKTOP_EXECUTABLE, alone);
  // The copy is made executable for its owner explicitly, so starting it does not depend on the
  // mode it was copied with.
  fs::permissions(alone, fs::perms::owner_exec, fs::perm_options::add);
  ProcessResult run =
      runProgram(alone.string(), {"--invoke", "get_wallet_lock_timeout_minutes"}, env());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "5\n");
}

// The runner exists so that scripts do not load the GUI library tree: it must
// not link GTK, GDK or WebKit, even indirectly.
TEST(Runner, LinksNoGuiLibrary) {
  // ldd resolves the whole dependency tree, so a GUI library pulled in by some other library shows
  // up too.
  ProcessResult runner = runProgram("ldd", {TALOXEN_RUNNER_EXECUTABLE}, "");
  ASSERT_EQ(runner.status, 0) << runner.err;
  ProcessResult window = runProgram("ldd", {TALOXEN_DESKTOP_EXECUTABLE}, "");
  ASSERT_EQ(window.status, 0) << window.err;
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                              "libX11", "libwayland-client"}) {
    EXPECT_EQ(runner.out.find(library), std::string::npos) << library << " in\n" << runner.out;
  }
  // The check means something: the window program does link them.
  EXPECT_NE(window.out.find("libwebkit2gtk"), std::string::npos) << window.out;
}

TEST_F(Headless, AWindowThatCannotOpenEndsWithStatus101) {
  // The -u options make env remove both display variables, so neither X11 nor Wayland can be found
  // even when the tests run inside a desktop session.
  ProcessResult run = runDesktop({}, "-u DISPLAY -u WAYLAND_DISPLAY " + env());
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err.rfind("error while running Taloxen Wallet desktop: ", 0), 0u) << run.err;
}

TEST_F(Headless, SessionAnswersEveryLineInOrder) {
  std::string big(200 * 1024, 'q');
  // Six lines go in: a store with a 200 KiB value, a read, a blank one, a command without an id,
  // text that is not JSON, and a call lacking its key. The read follows the store of the same key,
  // so it succeeds only if the lines run in order.
  std::string input = R"({"id":1,"command":"vault_set","args":{"key":"k","value":")" + big +
                      "\"}}\n" + R"({"id":"two","command":"vault_get","args":{"key":"k"}})" + "\n" +
                      "\n" + R"({"command":"nope"})" + "\n" + "not json\n" +
                      R"({"id":5,"command":"vault_delete","args":{}})" + "\n";
  ProcessResult run = runRunner({"--session"}, env(), input);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Json> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(Json::parse(line));
  // The blank line gets no answer, so six lines give five. Failing commands neither end the
  // session nor change its exit status.
  ASSERT_EQ(lines.size(), 5u) << run.out.substr(0, 400);
  EXPECT_EQ(lines[0], (Json{{"ok", true}, {"result", nullptr}, {"id", 1}}));
  EXPECT_EQ(lines[1]["id"], "two");
  EXPECT_EQ(lines[1]["result"], big);
  // The whole object is compared, which shows that a request without an id gets an answer without
  // one.
  EXPECT_EQ(lines[2], (Json{{"ok", false}, {"error", "command nope not found"}}));
  EXPECT_EQ(lines[3]["ok"], false);
  EXPECT_EQ(lines[4]["id"], 5);
  EXPECT_EQ(lines[4]["error"].get<std::string>().rfind("invalid args `key`", 0), 0u);
}

// Lines from a script are outside input: deep nesting is refused line by line
// (the runner used to overflow its stack), and ids come back exactly as sent.
TEST_F(Headless, SessionRefusesDeepLinesAndEchoesIdsAsSent) {
  // The first line nests 80000 objects inside the arguments; the extra closing brace ends the
  // request itself. The second hides 100000 arrays in a member no command uses, and adds a lone
  // surrogate, which would send the value through the recursive rewrite.
  std::string deepArgs = R"({"id":1,"command":"vault_get","args":)";
  for (int i = 0; i < 80000; ++i) deepArgs += R"({"a":)";
  deepArgs += "1" + std::string(80000, '}') + "}";
  std::string deepAnywhere = R"({"id":2,"command":"vault_get","args":{"key":"\ud800"},"x":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string input =
      deepArgs + "\n" + deepAnywhere + "\n" +
      R"({"id":123456789012345678901234567890,"command":"get_wallet_lock_timeout_minutes"})" +
      "\n" + R"({"id":18446744073709551617,"command":"nope"})" + "\n" +
      R"({"id":1.0,"command":"get_wallet_lock_timeout_minutes"})" + "\n" +
      R"({"id":"9007199254740993","command":"get_wallet_lock_timeout_minutes"})" + "\n";
  ProcessResult run = runRunner({"--session"}, env(), input);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u) << run.out.substr(0, 400);
  // The refusal carries no id although both lines had one: the request is given up before its
  // members are looked at.
  const Json tooDeep = {{"ok", false},
                        {"error", "invalid request: JSON is nested deeper than 256 levels."}};
  EXPECT_EQ(Json::parse(lines[0]), tooDeep);
  EXPECT_EQ(Json::parse(lines[1]), tooDeep);
  // Compared as text, because parsing the answer could round the id just as a faulty echo would.
  // 18446744073709551617 in the next line is 2^64 + 1, one past what 64 bits plus a carry-free
  // wrap could tell from 1, and 1.0 must not come back as 1.
  EXPECT_EQ(lines[2], R"({"ok":true,"result":5,"id":123456789012345678901234567890})");
  EXPECT_EQ(lines[3], R"({"error":"command nope not found","ok":false,"id":18446744073709551617})");
  EXPECT_EQ(lines[4], R"({"ok":true,"result":5,"id":1.0})");
  EXPECT_EQ(Json::parse(lines[5]), (Json{{"ok", true}, {"result", 5}, {"id", "9007199254740993"}}));
}

// A route chosen per call: a call answered at once runs nothing and waits in
// no queue; a lane with several threads runs its calls side by side, so one
// call waiting for the user holds back neither the next on its lane nor a
// call on another lane.
TEST(Dispatcher, ARouteAnswersAtOnceOrPicksTheLaneOfEachCall) {
  bridge::CommandRegistry registry;
  std::mutex mutex;
  std::condition_variable changed;
  // Both this count and the flag below are guarded by the mutex and announced through the
  // condition variable.
  int waiting = 0;
  bool release = false;
  std::atomic<int> bodies{0};
  std::atomic<int> finished{0};
  registry.add(
      "ask",
      [&](const Json& args) {
        ++bodies;
        if (args.value("wait", false)) {
          std::unique_lock lock(mutex);
          ++waiting;
          changed.notify_all();
          // The time limit lets the test end with failures, not hang, if the release never comes.
          changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        }
        return Json("ran");
      },
      bridge::CommandRouter([&](const Json& args) {
        bridge::CommandRoute route;
        // Set for every route, whether it ends in an answer or in a lane; the total is checked at
        // the end.
        route.finished = [&] { ++finished; };
        if (args.value("refuse", false)) {
          route.answer = Json("refused at once");
        } else if (args.value("wait", false)) {
          route.queue = "consent";
          route.threads = 4;
        } else {
          route.queue = "read";
        }
        return route;
      }));
  // The dispatcher itself gets one thread, so two calls can wait side by side only because their
  // route asks for a lane with four.
  CommandDispatcher dispatcher(registry, 1);
  std::vector<std::future<CommandOutcome>> blocked;
  std::vector<std::shared_ptr<std::promise<CommandOutcome>>> promises;
  for (int i = 0; i < 2; ++i) {
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    blocked.push_back(promise->get_future());
    promises.push_back(promise);
    dispatcher.submit("ask", Json{{"wait", true}},
                      [promise](CommandOutcome o) { promise->set_value(std::move(o)); });
  }
  {
    // Both waiting calls run side by side on their lane.
    std::unique_lock lock(mutex);
    // The count can reach two only if the second call started while the first was still blocked,
    // since nothing has been released yet.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == 2; }));
  }
  CommandOutcome read = runAndWait(dispatcher, "ask", Json::object());
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.result, "ran");
  CommandOutcome refused = runAndWait(dispatcher, "ask", Json{{"refuse", true}});
  EXPECT_EQ(refused.result, "refused at once");
  // Two waiting calls and one read make three; the refused call was answered by its route.
  EXPECT_EQ(bodies, 3) << "the refused call ran nothing";
  // Checked without waiting: both calls must still be blocked, which shows that the read and the
  // refusal did get past them.
  for (auto& future : blocked)
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  {
    // The flag is changed under the mutex, so a waiting call cannot test it and then miss the
    // notification before it goes to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& future : blocked) EXPECT_EQ(future.get().result, "ran");
  // Two waiting calls, one read and one refused call make four. The count is read right after the
  // last answers arrive, so a route has to be told before its outcome is delivered.
  EXPECT_EQ(finished, 4) << "every call's route is told it finished";
}

}  // namespace
}  // namespace taloxen::host
