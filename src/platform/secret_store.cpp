#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <utility>

#include "platform/utf8.hpp"

namespace tuvir::platform {

std::string SecretError::text() const {
  switch (kind) {
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::NotReachable:
      return "Couldn't access platform secure storage: " + detail;
    case Kind::PlatformFailure:
      return "Platform secure storage failure: " + detail;
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
  }
  return "Platform secure storage failure: " + detail;
}

namespace {

template <class T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// No schema: an item carries exactly the attributes "service" and "account", as one stored by
// another client (secret-tool) under the same pair does. The Secret Service replaces an item only
// when all attributes agree, so a schema name attribute of ours would make a second item beside
// theirs instead of replacing it.
constexpr const SecretSchema* kNoSchema = nullptr;

constexpr const char* kItemLabel = "Тувир ОС — ссылка на доску";

// What the Secret Service reports when it cannot be used at all: no bus, nobody owning the name
// (and nobody to start), a locked collection, a prompt that was dismissed or could not be shown.
bool is_unreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CANCELLED;
  return false;
}

SecretError from_gerror(const GError* error) {
  const auto kind =
      is_unreachable(error) ? SecretError::Kind::NotReachable : SecretError::Kind::PlatformFailure;
  return {kind, error->message ? error->message : "unknown error"};
}

std::unexpected<SecretError> not_reachable(std::string detail) {
  return std::unexpected(SecretError{SecretError::Kind::NotReachable, std::move(detail)});
}

// The session bus comes first: without one, the store is unreachable whatever GLib's error is.
std::expected<GObjectPtr<SecretService>, SecretError> connect_service() {
  g_autoptr(GError) error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return not_reachable(error ? error->message : "no session bus");
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) {
    if (!error) return not_reachable("no Secret Service");
    return std::unexpected(from_gerror(error));
  }
  return service;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  std::expected<void, SecretError> write(std::string_view data) override {
    auto service = connect_service();
    if (!service) return std::unexpected(service.error());
    SecretValuePtr value(
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
    g_autoptr(GHashTable) attributes = make_attributes();
    g_autoptr(GError) error = nullptr;
    // Replaces an item of the same attributes in the default (persistent) collection.
    if (!secret_service_store_sync(service->get(), kNoSchema, attributes, SECRET_COLLECTION_DEFAULT,
                                   kItemLabel, value.get(), nullptr, &error)) {
      if (!error)
        return std::unexpected(
            SecretError{SecretError::Kind::PlatformFailure, "the item was not stored"});
      return std::unexpected(from_gerror(error));
    }
    return {};
  }

  std::expected<std::string, SecretError> read() override {
    auto service = connect_service();
    if (!service) return std::unexpected(service.error());
    g_autoptr(GHashTable) attributes = make_attributes();
    g_autoptr(GError) error = nullptr;
    // Without SECRET_SEARCH_ALL the first unlocked match comes back, or a locked one if all are
    // locked. A locked item must not read as a missing one, so the search is done here rather
    // than through the password lookup, which reports both the same way.
    ItemList items(secret_service_search_sync(
        service->get(), kNoSchema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error));
    if (error) return std::unexpected(from_gerror(error));
    if (!items) return std::unexpected(SecretError{SecretError::Kind::NoEntry, {}});
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) return not_reachable("the collection is locked");
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) {
      if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        if (error) return std::unexpected(from_gerror(error));
      }
      value.reset(secret_item_get_secret(item));
      if (!value) {
        return std::unexpected(
            SecretError{SecretError::Kind::PlatformFailure, "the secret could not be read"});
      }
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string_view data(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(data)) {
      return std::unexpected(SecretError{SecretError::Kind::BadEncoding, {}});
    }
    return std::string(data);
  }

 private:
  GHashTable* make_attributes() const {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return table;
  }

  std::string service_;
  std::string account_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::unique_ptr<CredentialEntry>, SecretError> make_entry(
      std::string_view service, std::string_view account) override {
    // Attributes travel over D-Bus as strings: they must be UTF-8 and cannot hold NUL.
    for (std::string_view attribute : {service, account}) {
      if (!is_valid_utf8(attribute) || attribute.find('\0') != std::string_view::npos) {
        return std::unexpected(
            SecretError{SecretError::Kind::PlatformFailure, "the item's name is not a valid text"});
      }
    }
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace tuvir::platform
