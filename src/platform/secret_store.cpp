#include "platform/secret_store.hpp"

#include <gio/gio.h>
// The calls on D-Bus paths: with them the call timeout is ours to choose.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <optional>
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

// Another program's window may stand between a call and its answer (an unlock or access prompt
// of the keyring, which some services answer only when the user has): no call gives up on its
// own, however long the user takes.
constexpr int kNoTimeout = G_MAXINT;

constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";

// The session bus comes first: without one, the store is unreachable whatever GLib's error is.
std::expected<GObjectPtr<SecretService>, SecretError> connect_service() {
  g_autoptr(GError) error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return not_reachable(error ? error->message : "no session bus");
  // Maps the service's D-Bus errors (IsLocked, NoSuchObject) to SECRET_ERROR from here on.
  static_cast<void>(SECRET_ERROR);
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  if (!service) {
    if (!error) return not_reachable("no Secret Service");
    return std::unexpected(from_gerror(error));
  }
  // The service's own calls (the session, searches, unlocks, secrets) take this timeout.
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service.get()), kNoTimeout);
  if (!secret_service_ensure_session_sync(service.get(), nullptr, &error)) {
    if (!error) return not_reachable("no session with the Secret Service");
    return std::unexpected(from_gerror(error));
  }
  return service;
}

std::unexpected<SecretError> failure(const GError* error, const char* otherwise) {
  if (error) return std::unexpected(from_gerror(error));
  return std::unexpected(SecretError{SecretError::Kind::PlatformFailure, otherwise});
}

// Unlocks one object (an item or a collection), through the service's prompt if it shows one.
std::expected<void, SecretError> unlock(SecretService* service, const char* path) {
  const gchar* paths[] = {path, nullptr};
  g_auto(GStrv) unlocked = nullptr;
  g_autoptr(GError) error = nullptr;
  const gint count =
      secret_service_unlock_dbus_paths_sync(service, paths, nullptr, &unlocked, &error);
  if (error) return std::unexpected(from_gerror(error));
  // A dismissed prompt unlocks nothing, without an error.
  if (count < 1) return not_reachable("the collection is locked");
  return {};
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  // CreateItem with "replace" set: the item of the same attributes in the default (persistent)
  // collection gets the new secret, else a new item is added. The call is made here rather than
  // through libsecret's store, whose CreateItem gives up after the bus's default 25 s.
  std::expected<void, SecretError> write(std::string_view data) override {
    auto service = connect_service();
    if (!service) return std::unexpected(service.error());
    SecretValuePtr value(
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
    bool unlocked = false;
    bool created = false;
    for (;;) {
      g_autoptr(GError) error = nullptr;
      auto item = create_item(service->get(), value.get(), &error);
      if (item) return prompt_if_any(service->get(), *item);
      if (!unlocked && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        if (auto opened = unlock(service->get(), kDefaultCollection); !opened) return opened;
        unlocked = true;
        continue;
      }
      // No default collection yet: made (the service may prompt for its password), then used.
      if (!created && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
        if (auto made = create_default_collection(service->get()); !made) return made;
        created = true;
        continue;
      }
      return failure(error, "the item was not stored");
    }
  }

  std::expected<std::string, SecretError> read() override {
    auto service = connect_service();
    if (!service) return std::unexpected(service.error());
    g_autoptr(GHashTable) attributes = make_attributes();
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) unlocked = nullptr;
    g_auto(GStrv) locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service->get(), kNoSchema, attributes, nullptr,
                                                   &unlocked, &locked, &error)) {
      return failure(error, "the search failed");
    }
    // The first unlocked match, else a locked one, unlocked now: a locked item must not read as
    // a missing one.
    std::string path;
    if (unlocked != nullptr && unlocked[0] != nullptr) {
      path = unlocked[0];
    } else if (locked != nullptr && locked[0] != nullptr) {
      path = locked[0];
      if (auto opened = unlock(service->get(), path.c_str()); !opened) {
        return std::unexpected(opened.error());
      }
    } else {
      return std::unexpected(SecretError{SecretError::Kind::NoEntry, {}});
    }
    SecretValuePtr value(secret_service_get_secret_for_dbus_path_sync(service->get(), path.c_str(),
                                                                      nullptr, &error));
    if (!value) return failure(error, "the secret could not be read");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string_view data(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(data)) {
      return std::unexpected(SecretError{SecretError::Kind::BadEncoding, {}});
    }
    return std::string(data);
  }

 private:
  // The item's path and the path of the prompt that must run before the item is stored ("/"
  // for none), or nullopt with `error` set.
  struct Created {
    std::string item;
    std::string prompt;
  };
  std::optional<Created> create_item(SecretService* service, SecretValue* value,
                                     GError** error) const {
    g_autoptr(GVariant) secret = secret_service_encode_dbus_secret(service, value);
    if (secret == nullptr) {
      g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_PROTOCOL, "the secret was not encoded");
      return std::nullopt;
    }
    g_variant_take_ref(secret);  // ours, whether it came floating or not
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service_.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account_.c_str());
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(kItemLabel));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), kDefaultCollection,
        kCollectionInterface, "CreateItem",
        g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE), G_VARIANT_TYPE("(oo)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kNoTimeout, nullptr, error);
    if (reply == nullptr) return std::nullopt;
    const gchar* item = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply, "(&o&o)", &item, &prompt);
    return Created{item, prompt};
  }

  static std::expected<void, SecretError> prompt_if_any(SecretService* service,
                                                        const Created& created) {
    if (created.prompt == "/") return {};
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) result = secret_service_prompt_at_dbus_path_sync(
        service, created.prompt.c_str(), nullptr, G_VARIANT_TYPE("o"), &error);
    if (result == nullptr) {
      if (error) return std::unexpected(from_gerror(error));
      return not_reachable("the prompt was dismissed");
    }
    return {};
  }

  static std::expected<void, SecretError> create_default_collection(SecretService* service) {
    g_autoptr(GHashTable) properties = g_hash_table_new_full(
        g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string("Default keyring")));
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* path = secret_service_create_collection_dbus_path_sync(
        service, properties, "default", SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
    if (path == nullptr) {
      if (error) return std::unexpected(from_gerror(error));
      return not_reachable("the prompt was dismissed");
    }
    return {};
  }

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
