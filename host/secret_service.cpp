// SecretEntry over libsecret: one item per key in the default collection,
// found by the attributes service, username and target, over one connection
// and session kept for the process.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "core/common/app_paths.h"
#include "core/common/deployment_settings.h"
#include "host/vault.h"

namespace taloxen::host {

namespace {

constexpr const char* kTarget = "default";
constexpr const char* kApplication = "taloxen-wallet-desktop";

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

std::string causeOf(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// No store to talk to, or a store that refused access (locked, prompt
// dismissed): the caller can do something about it.
VaultError noAccess(const std::string& cause) {
  return VaultError("Couldn't access platform secure storage: " + cause);
}
VaultError failure(const std::string& cause) {
  return VaultError("Platform secure storage failure: " + cause);
}

VaultError mapError(GError* raw) {
  ErrorPtr error(raw);
  bool access = false;
  if (raw) {
    if (raw->domain == G_DBUS_ERROR) {
      switch (raw->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_ACCESS_DENIED:
          access = true;
          break;
        default:
          break;
      }
    } else if (raw->domain == SECRET_ERROR) {
      access = raw->code == SECRET_ERROR_IS_LOCKED;
    } else if (raw->domain == G_IO_ERROR) {
      access = raw->code == G_IO_ERROR_CANCELLED;
    }
  }
  std::string cause = causeOf(raw);
  return access ? noAccess(cause) : failure(cause);
}

GHashTable* lookupAttributes(const std::string& service, const std::string& user) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(table, g_strdup("username"), g_strdup(user.c_str()));
  g_hash_table_insert(table, g_strdup("target"), g_strdup(kTarget));
  return table;
}

// A failure that a fresh connection may not have: the daemon went away or
// was restarted (its session and objects are gone), or a collection we saw
// unlocked was locked since. Any other failure (a dismissed prompt, a refusal)
// is final.
bool staleConnection(const GError* error) {
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR) return error->code != G_DBUS_ERROR_ACCESS_DENIED;
  if (error->domain == SECRET_ERROR) {
    return error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT ||
           error->code == SECRET_ERROR_PROTOCOL;
  }
  if (error->domain == G_IO_ERROR) {
    return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_BROKEN_PIPE ||
           error->code == G_IO_ERROR_CONNECTION_CLOSED || error->code == G_IO_ERROR_NOT_CONNECTED;
  }
  return false;
}

// The same text as mapError; thrown when the failure may be the kept
// connection's, so the call is made once more on a new one.
class StaleConnectionError : public VaultError {
 public:
  using VaultError::VaultError;
};

[[noreturn]] void fail(GError* raw) {
  bool stale = staleConnection(raw);
  VaultError error = mapError(raw);
  if (stale) throw StaleConnectionError(error.what());
  throw error;
}

// The connection, its session and the default collection, kept for the
// process: opening them costs several round trips to the daemon (session key
// exchange, alias lookup, unlock), far more than one item operation. No
// secret is kept here; items are looked up afresh by every call. Used only
// under connectionMutex().
struct Connection {
  GPtr<SecretService> service;
  GPtr<SecretCollection> collection;  // the default collection, unlocked; may be null
};

std::mutex& connectionMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<Connection>& keptConnection() {
  static std::optional<Connection> connection;
  return connection;
}

GPtr<SecretService> openService() {
  GError* error = nullptr;
  // Without a session bus there is no store to reach at all.
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    std::string cause = causeOf(error);
    g_clear_error(&error);
    throw noAccess(cause);
  }
  GPtr<SecretService> service(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) fail(error);
  return service;
}

// The default collection, unlocked (through the store's prompt when needed);
// nullptr when the store has none and `create` is false.
GPtr<SecretCollection> defaultCollection(SecretService* service, bool create) {
  GError* error = nullptr;
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) fail(error);
  if (!collection) {
    if (!create) return nullptr;
    collection.reset(secret_collection_create_sync(service, "Default keyring",
                                                   SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_CREATE_NONE, nullptr, &error));
    if (!collection) fail(error);
  }
  if (secret_collection_get_locked(collection.get())) {
    GList* objects = g_list_append(nullptr, collection.get());
    gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    if (error) fail(error);
    if (unlocked <= 0 || secret_collection_get_locked(collection.get())) {
      throw noAccess("the default collection is locked and was not unlocked");
    }
  }
  return collection;
}

// Runs `use` with the kept service and default collection (opened, and the
// collection looked up or created, on first need). When the kept connection
// turns out stale the call is made once more on a new one; a failure of a
// new connection is final. Serialised: libsecret's objects are used by one
// thread at a time.
template <class Use>
auto withCollection(bool create, Use&& use) {
  std::lock_guard lock(connectionMutex());
  auto& kept = keptConnection();
  for (int attempt = 0;; ++attempt) {
    bool reused = kept.has_value();
    try {
      try {
        if (!kept) kept.emplace(Connection{openService(), nullptr});
        if (!kept->collection) kept->collection = defaultCollection(kept->service.get(), create);
      } catch (const StaleConnectionError&) {
        throw;
      } catch (...) {
        // A refusal or a prompt the user dismissed: the next call starts over.
        kept.reset();
        throw;
      }
      return use(kept->service.get(), kept->collection.get());
    } catch (const StaleConnectionError&) {
      kept.reset();
      if (!reused || attempt > 0) throw;
    }
  }
}

struct Matches {
  std::vector<GPtr<SecretItem>> items;
};

Matches search(SecretCollection* collection, const std::string& service, const std::string& user,
               bool loadSecrets) {
  std::unique_ptr<GHashTable, HashUnref> attributes(lookupAttributes(service, user));
  GError* error = nullptr;
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GList* found =
      secret_collection_search_sync(collection, nullptr, attributes.get(),
                                    static_cast<SecretSearchFlags>(flags), nullptr, &error);
  if (error) {
    g_list_free_full(found, g_object_unref);
    fail(error);
  }
  Matches matches;
  for (GList* it = found; it; it = it->next) {
    matches.items.emplace_back(static_cast<SecretItem*>(it->data));
  }
  g_list_free(found);
  return matches;
}

VaultError ambiguous(const Matches& matches) {
  std::string listing = "[";
  for (std::size_t i = 0; i < matches.items.size(); ++i) {
    if (i) listing += ", ";
    listing += g_dbus_proxy_get_object_path(G_DBUS_PROXY(matches.items[i].get()));
  }
  listing += "]";
  return VaultError("Entry is matched by " + std::to_string(matches.items.size()) +
                    " credentials: " + listing);
}

}  // namespace

SecretEntry::SecretEntry(std::string service, std::string user)
    : service_(std::move(service)), user_(std::move(user)) {}

std::optional<std::string> SecretEntry::getPassword() const {
  return withCollection(
      false, [&](SecretService*, SecretCollection* collection) -> std::optional<std::string> {
        if (!collection) return std::nullopt;
        Matches matches = search(collection, service_, user_, true);
        if (matches.items.empty()) return std::nullopt;
        if (matches.items.size() > 1) throw ambiguous(matches);

        SecretItem* item = matches.items.front().get();
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        if (!value) {
          GError* error = nullptr;
          if (!secret_item_load_secret_sync(item, nullptr, &error)) fail(error);
          value.reset(secret_item_get_secret(item));
          if (!value) throw noAccess("the item's secret could not be read");
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // An item without its secret is a creation cut short (the keyring
        // daemon ended between storing the item and its secret). The wallet
        // never stores an empty value, so the write did not happen.
        if (length == 0) return std::nullopt;
        if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
          throw VaultError("Data is not UTF-8 encoded");
        }
        return std::string(bytes, length);
      });
}

void SecretEntry::setPassword(const std::string& secret) const {
  withCollection(true, [&](SecretService*, SecretCollection* collection) {
    Matches matches = search(collection, service_, user_, false);
    if (matches.items.size() > 1) throw ambiguous(matches);

    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    if (matches.items.size() == 1) {
      if (!secret_item_set_secret_sync(matches.items.front().get(), value.get(), nullptr, &error)) {
        fail(error);
      }
      return;
    }
    std::unique_ptr<GHashTable, HashUnref> attributes(lookupAttributes(service_, user_));
    g_hash_table_insert(attributes.get(), g_strdup("application"), g_strdup(kApplication));
    std::string label = user_ + "@" + service_ + ":" + kTarget + " (" + kApplication + " " +
                        common::APP_VERSION + ")";
    GPtr<SecretItem> item(secret_item_create_sync(collection, nullptr, attributes.get(),
                                                  label.c_str(), value.get(),
                                                  SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (!item) fail(error);
  });
}

bool SecretEntry::deleteCredential() const {
  return withCollection(false, [&](SecretService*, SecretCollection* collection) {
    if (!collection) return false;
    Matches matches = search(collection, service_, user_, false);
    if (matches.items.empty()) return false;
    if (matches.items.size() > 1) throw ambiguous(matches);
    GError* error = nullptr;
    if (!secret_item_delete_sync(matches.items.front().get(), nullptr, &error)) fail(error);
    return true;
  });
}

}  // namespace taloxen::host

namespace taloxen::host {

std::vector<std::string> SecretEntry::listUsers(const std::string& serviceName) {
  return withCollection(false, [&](SecretService*, SecretCollection* collection) {
    std::vector<std::string> users;
    if (!collection) return users;
    std::unique_ptr<GHashTable, HashUnref> attributes(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(serviceName.c_str()));
    GError* error = nullptr;
    GList* found = secret_collection_search_sync(
        collection, nullptr, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
    if (error) {
      g_list_free_full(found, g_object_unref);
      fail(error);
    }
    for (GList* it = found; it; it = it->next) {
      GHashTable* itemAttributes = secret_item_get_attributes(static_cast<SecretItem*>(it->data));
      if (!itemAttributes) continue;
      auto* user = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "username"));
      if (user) users.emplace_back(user);
      g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    return users;
  });
}

}  // namespace taloxen::host
