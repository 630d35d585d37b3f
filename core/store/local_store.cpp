/*
 * Implements a key-value store on one SQLite table, with a process-wide instance opened on first
 * use. The LocalStore calls that touch data hold the connection's mutex for their whole run, then
 * go through small helpers that prepare, bind and step a statement. Compare-and-set and bulk
 * removal also run in a write transaction, which guards against other processes as the mutex
 * guards against other threads. SQLite errors surface as LocalStoreError.
 */
#include "core/store/local_store.h"

#include <mutex>

#include <sqlite3.h>

#include "core/common/app_paths.h"

namespace taloxen::store {

namespace {
// Copies SQLite's message into the exception at once, because a later call on the same connection,
// such as a ROLLBACK, would replace it.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  std::string detail = db ? sqlite3_errmsg(db) : "out of memory";
  throw LocalStoreError("Local store " + what + " failed: " + detail);
}

// Finalises a prepared statement on every path out of a scope.
struct Statement {
  sqlite3* db;
  sqlite3_stmt* stmt = nullptr;
  Statement(sqlite3* database, const char* sql, const std::string& what) : db(database) {
    // If preparing fails, the constructor throws and the destructor does not run. Nothing leaks,
    // since SQLite leaves stmt null on an error.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(db, what);
  }
  ~Statement() { sqlite3_finalize(stmt); }
  void bindText(int index, const std::string& text, const std::string& what) {
    // The length is passed explicitly, so embedded zero bytes are kept. SQLITE_TRANSIENT makes
    // SQLite take its own copy, so text may go away before the statement is stepped.
    if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      fail(db, what);
    }
  }
};
}  // namespace

struct LocalStore::Impl {
  std::mutex mutex;  // one connection, used by one thread at a time
  sqlite3* db = nullptr;
};

LocalStore::LocalStore(const std::filesystem::path& file) : file_(file), impl_(new Impl) {
  std::error_code ec;
  // A bare file name has no parent to create, and a directory that already exists is not an error.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) throw LocalStoreError("Local store open failed: " + ec.message());
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &impl_->db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // destructor will not do it, because this constructor throws.
    std::string detail = impl_->db ? sqlite3_errmsg(impl_->db) : "out of memory";
    sqlite3_close(impl_->db);
    throw LocalStoreError("Local store open failed: " + detail);
  }
  // Waits up to 10 seconds for a lock held by another connection. It is set before the setup SQL,
  // which may itself need a lock.
  sqlite3_busy_timeout(impl_->db, 10000);
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      // Removed records are overwritten with zeros, not left in free pages.
      "PRAGMA secure_delete=ON;"
      "CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";
  if (sqlite3_exec(impl_->db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string detail = sqlite3_errmsg(impl_->db);
    sqlite3_close(impl_->db);
    throw LocalStoreError("Local store open failed: " + detail);
  }
}

LocalStore::~LocalStore() {
  if (impl_ && impl_->db) sqlite3_close(impl_->db);
}

namespace {
// Returns nullopt only when there is no row, so a missing key stays distinct from one holding an
// empty string.
std::optional<std::string> readItem(sqlite3* db, const std::string& key) {
  Statement st(db, "SELECT value FROM items WHERE key = ?1", "read");
  st.bindText(1, key, "read");
  int rc = sqlite3_step(st.stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(db, "read");
  // The text is fetched before its byte count, so the count matches the UTF-8 form, and it is
  // copied before st is finalised.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 0));
  int size = sqlite3_column_bytes(st.stmt, 0);
  return std::string(text ? text : "", static_cast<std::size_t>(size));
}

// The upsert changes an existing row in place. Its rowid survives, so an overwritten key keeps its
// position in getAllKeys.
void writeItem(sqlite3* db, const std::string& key, const std::string& value) {
  Statement st(db,
               "INSERT INTO items (key, value) VALUES (?1, ?2) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               "write");
  st.bindText(1, key, "write");
  st.bindText(2, value, "write");
  if (sqlite3_step(st.stmt) != SQLITE_DONE) fail(db, "write");
}

// Runs work inside BEGIN IMMEDIATE ... COMMIT: the write lock is taken before
// anything is read, so no other connection can write in between.
template <class Work>
auto inWriteTransaction(sqlite3* db, const std::string& what, Work&& work) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, what);
  try {
    // work must return a value, even if the caller ignores it. Returning normally commits;
    // throwing rolls back.
    auto result = work();
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, what);
    return result;
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}
}  // namespace

std::optional<std::string> LocalStore::getItem(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  return readItem(impl_->db, key);
}

void LocalStore::setItem(const std::string& key, const std::string& value) {
  std::lock_guard lock(impl_->mutex);
  writeItem(impl_->db, key, value);
}

bool LocalStore::compareAndSetItem(const std::string& key,
                                   const std::optional<std::string>& expected,
                                   const std::string& value) {
  std::lock_guard lock(impl_->mutex);
  return inWriteTransaction(impl_->db, "write", [&] {
    // An absent key equals only nullopt: with no row, expected nullopt inserts, while expected "a"
    // or "" returns false.
    if (readItem(impl_->db, key) != expected) return false;
    writeItem(impl_->db, key, value);
    return true;
  });
}

void LocalStore::removeItem(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  Statement st(impl_->db, "DELETE FROM items WHERE key = ?1", "remove");
  st.bindText(1, key, "remove");
  // Removing an absent key also ends in SQLITE_DONE, so it succeeds silently.
  if (sqlite3_step(st.stmt) != SQLITE_DONE) fail(impl_->db, "remove");
}

std::vector<std::string> LocalStore::getAllKeys() {
  std::lock_guard lock(impl_->mutex);
  Statement st(impl_->db, "SELECT key FROM items ORDER BY rowid", "read");
  std::vector<std::string> keys;
  int rc;
  while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 0));
    keys.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st.stmt, 0)));
  }
  if (rc != SQLITE_DONE) fail(impl_->db, "read");
  return keys;
}

void LocalStore::multiRemove(const std::vector<std::string>& keys) {
  std::lock_guard lock(impl_->mutex);
  // All or nothing, so a failure never leaves half the keys removed.
  inWriteTransaction(impl_->db, "remove", [&] {
    Statement st(impl_->db, "DELETE FROM items WHERE key = ?1", "remove");
    for (const auto& key : keys) {
      // A stepped statement refuses new bindings until it is reset; on the first pass the reset
      // does nothing.
      sqlite3_reset(st.stmt);
      st.bindText(1, key, "remove");
      if (sqlite3_step(st.stmt) != SQLITE_DONE) fail(impl_->db, "remove");
    }
    return true;
  });
}

void LocalStore::purgeRemovedRecords() {
  std::lock_guard lock(impl_->mutex);
  // VACUUM rebuilds the file from the live records only; the checkpoint then
  // copies everything into the file and truncates the log to nothing.
  for (const char* step : {"VACUUM;", "PRAGMA wal_checkpoint(TRUNCATE);"}) {
    if (sqlite3_exec(impl_->db, step, nullptr, nullptr, nullptr) != SQLITE_OK)
      fail(impl_->db, "purge");
  }
}

namespace {
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<LocalStore>& storeSlot() {
  static std::unique_ptr<LocalStore> store;
  return store;
}
}  // namespace

std::filesystem::path defaultLocalStoreFile() {
  return common::appDataDirectory() / "local-store.sqlite3";
}

LocalStore& localStore() {
  std::lock_guard lock(storeMutex());
  auto& slot = storeSlot();
  // The lock covers only opening and lookup. The returned reference lasts until useLocalStoreFile
  // replaces the store, so no caller may keep it across that call.
  if (!slot) slot = std::make_unique<LocalStore>(defaultLocalStoreFile());
  return *slot;
}

void useLocalStoreFile(const std::filesystem::path& file) {
  std::lock_guard lock(storeMutex());
  // The new store is opened before the old one is released, so if opening throws, the previous
  // store stays in place.
  storeSlot() = std::make_unique<LocalStore>(file);
}

}  // namespace taloxen::store
