#pragma once
// The plain key-value store for every non-secret record (accounts, activity,
// settings, networks, contacts): one SQLite table of text keys and values in
// the application's data directory. Safe to use from several threads.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/errors.h"

struct sqlite3;

namespace taloxen::store {

class LocalStoreError : public common::UserError {
 public:
  using common::UserError::UserError;
};

class LocalStore {
 public:
  // Opens (creating when missing) the database file and its parent directory.
  explicit LocalStore(const std::filesystem::path& file);
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  std::optional<std::string> getItem(const std::string& key);
  void setItem(const std::string& key, const std::string& value);
  // Writes value only while the key still holds expected (nullopt: absent),
  // checked and written in one transaction, so a record read earlier by this
  // or another process is never overwritten over a newer one. Returns
  // whether it wrote.
  bool compareAndSetItem(const std::string& key, const std::optional<std::string>& expected,
                         const std::string& value);
  void removeItem(const std::string& key);
  std::vector<std::string> getAllKeys();
  void multiRemove(const std::vector<std::string>& keys);
  // After records were removed for good (the wipe): rewrites the file
  // without their freed pages and empties the write-ahead log, so no removed
  // record stays readable on disk.
  void purgeRemovedRecords();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Impl;
  std::filesystem::path file_;
  std::unique_ptr<Impl> impl_;
};

// The process-wide store. Opened on first use at <data dir>/local-store.sqlite3
// unless useLocalStoreFile chose another file first.
LocalStore& localStore();
// Points the process-wide store at another file (tests, tools); reopens it.
void useLocalStoreFile(const std::filesystem::path& file);
std::filesystem::path defaultLocalStoreFile();

}  // namespace taloxen::store
