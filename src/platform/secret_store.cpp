#include "platform/secret_store.hpp"

#include <gio/gio.h>
// The calls on D-Bus paths: with them the call timeout is ours to choose.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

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

constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
// The path that names no object: no prompt, no collection.
constexpr const char* kNoObject = "/";

// How long the way out waits for a service to take a dismissal.
constexpr int kDismissTimeoutMs = 2000;

// The prompts that calls of one store wait on, by the bus name of the service that made them.
class PendingPrompts {
 public:
  // False once the store is closing: the prompt must not be shown.
  bool begin(std::string name, std::string path) {
    std::lock_guard guard(lock_);
    if (closing_) return false;
    prompts_.push_back({std::move(name), std::move(path)});
    return true;
  }

  void end(const std::string& path) {
    std::lock_guard guard(lock_);
    for (auto it = prompts_.begin(); it != prompts_.end(); ++it) {
      if (it->path == path) {
        prompts_.erase(it);
        return;
      }
    }
  }

  struct Prompt {
    std::string name;
    std::string path;
  };
  // The prompts shown so far; no new one from now on.
  std::vector<Prompt> close() {
    std::lock_guard guard(lock_);
    closing_ = true;
    return prompts_;
  }

 private:
  std::mutex lock_;
  bool closing_ = false;
  std::vector<Prompt> prompts_;
};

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
  // The service's own calls (the session, searches, secrets) take this timeout.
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

// One method of an object of the service, made here rather than through libsecret so that no
// call gives up after the bus's default 25 s and every prompt's path is known.
VariantPtr call(SecretService* service, const char* path, const char* interface, const char* method,
                GVariant* parameters, const GVariantType* reply, GError** error) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  return VariantPtr(g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, interface, method,
      parameters, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START, kNoTimeout, nullptr, error));
}

// One prompt as this thread waits on it: Prompt() called, then its Completed signal, or the
// service gone from the bus.
struct PromptWait {
  bool called = false;
  bool completed = false;
  bool dismissed = false;
  VariantPtr result;
  GError* error = nullptr;  // of the Prompt() call, or the service gone
  int subscriptions = 0;    // the signal's and the watch's, until their ends are dispatched
  ~PromptWait() { g_clear_error(&error); }

  [[nodiscard]] bool done() const { return called && (completed || error != nullptr); }

  static void on_completed(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                           const gchar* /*interface*/, const gchar* /*signal*/,
                           GVariant* parameters, gpointer self) {
    auto* wait = static_cast<PromptWait*>(self);
    if (wait->completed || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
    gboolean dismissed = FALSE;
    GVariant* result = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &result);
    wait->completed = true;
    wait->dismissed = dismissed != FALSE;
    wait->result.reset(result);
  }

  static void on_called(GObject* bus, GAsyncResult* answer, gpointer self) {
    auto* wait = static_cast<PromptWait*>(self);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), answer, &error);
    if (reply != nullptr) g_variant_unref(reply);
    wait->called = true;
    if (error != nullptr && wait->error == nullptr) {
      wait->error = error;
    } else if (error != nullptr) {
      g_error_free(error);
    }
  }

  static void on_unsubscribed(gpointer self) { --static_cast<PromptWait*>(self)->subscriptions; }

  static void on_vanished(GDBusConnection* /*bus*/, const gchar* name, gpointer self) {
    auto* wait = static_cast<PromptWait*>(self);
    if (wait->error == nullptr) {
      wait->error = g_error_new(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                                "%s left the bus during its prompt", name);
    }
  }
};

// Shows the prompt at `path` and waits for its answer, a value of `type`, however long the user
// takes. A dismissed prompt (by the user, or by dismiss_prompts) is an error. Made here rather
// than through libsecret, which answers a dismissal with the value the service sent along.
std::expected<VariantPtr, SecretError> run_prompt(SecretService* service, PendingPrompts& prompts,
                                                  const std::string& path,
                                                  const GVariantType* type) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  const gchar* name = g_dbus_proxy_get_name(proxy);
  if (!prompts.begin(name, path)) return not_reachable("the application is closing");

  // The signal and the call's answer are dispatched in a context of this thread's own.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  PromptWait wait;
  wait.subscriptions = 2;
  const guint completed = g_dbus_connection_signal_subscribe(
      bus, name, kPromptInterface, "Completed", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &PromptWait::on_completed, &wait, &PromptWait::on_unsubscribed);
  const guint watch =
      g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                     &PromptWait::on_vanished, &wait, &PromptWait::on_unsubscribed);
  g_dbus_connection_call(bus, name, path.c_str(), kPromptInterface, "Prompt",
                         g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kNoTimeout, nullptr, &PromptWait::on_called, &wait);
  while (!wait.done()) g_main_context_iteration(context, TRUE);
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(bus, completed);
  // What the two still have queued here refers to `wait`: it runs out before `wait` goes.
  while (wait.subscriptions > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  prompts.end(path);

  if (!wait.completed) return std::unexpected(from_gerror(wait.error));
  if (wait.dismissed) return not_reachable("the prompt was dismissed");
  if (!wait.result || !g_variant_is_of_type(wait.result.get(), type)) {
    return failure(nullptr, "the prompt answered with a value of another type");
  }
  return std::move(wait.result);
}

// Unlocks one object (an item or a collection), through the service's prompt if it shows one.
std::expected<void, SecretError> unlock(SecretService* service, PendingPrompts& prompts,
                                        const char* path) {
  const gchar* paths[] = {path, nullptr};
  g_autoptr(GError) error = nullptr;
  auto reply = call(service, kServicePath, kServiceInterface, "Unlock",
                    g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), &error);
  if (!reply) return failure(error, "the collection could not be unlocked");
  g_autoptr(GVariant) unlocked = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(reply.get(), "(@ao&o)", &unlocked, &prompt);
  if (std::string_view(prompt) != kNoObject) {
    auto answer = run_prompt(service, prompts, prompt, G_VARIANT_TYPE("ao"));
    if (!answer) return std::unexpected(answer.error());
    g_variant_unref(unlocked);
    unlocked = g_variant_ref(answer->get());
  }
  // A prompt that the user turned down may still complete, with nothing unlocked.
  if (g_variant_n_children(unlocked) < 1) return not_reachable("the collection is locked");
  return {};
}

// The answers by which services say that there is no default collection to store in:
// gnome-keyring started without a login keyring answers CreateItem on the alias with
// UnknownMethod ("Object does not exist at path …/collection/login").
bool names_a_missing_object(const GError* error) {
  return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// Whether the alias "default" names no collection; a service that cannot say does not count.
bool default_collection_missing(SecretService* service) {
  g_autoptr(GError) error = nullptr;
  auto reply = call(service, kServicePath, kServiceInterface, "ReadAlias",
                    g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), &error);
  if (!reply) return false;
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return std::string_view(path) == kNoObject;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string account,
                     std::shared_ptr<PendingPrompts> prompts)
      : service_(std::move(service)), account_(std::move(account)), prompts_(std::move(prompts)) {}

  // CreateItem with "replace" set: the item of the same attributes in the default (persistent)
  // collection gets the new secret, else a new item is added.
  std::expected<void, SecretError> write(std::string_view data) override {
    auto service = connect_service();
    if (!service) return std::unexpected(service.error());
    SecretValuePtr value(
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
    bool unlocked = false;
    bool created = false;
    for (;;) {
      g_autoptr(GError) error = nullptr;
      auto prompt = create_item(service->get(), value.get(), &error);
      if (prompt) {
        if (*prompt == kNoObject) return {};
        auto stored = run_prompt(service->get(), *prompts_, *prompt, G_VARIANT_TYPE("o"));
        if (!stored) return std::unexpected(stored.error());
        return {};
      }
      if (!unlocked && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        if (auto opened = unlock(service->get(), *prompts_, kDefaultCollection); !opened) {
          return opened;
        }
        unlocked = true;
        continue;
      }
      // No default collection yet (a keyring started on demand, before any login): made, with
      // the password prompt that the service shows for a new one, then used.
      if (!created && names_a_missing_object(error) && default_collection_missing(service->get())) {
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
      if (auto opened = unlock(service->get(), *prompts_, path.c_str()); !opened) {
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
  // The path of the prompt that must run before the item is stored ("/" for none), or nullopt
  // with `error` set.
  std::optional<std::string> create_item(SecretService* service, SecretValue* value,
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
    auto reply = call(service, kDefaultCollection, kCollectionInterface, "CreateItem",
                      g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE),
                      G_VARIANT_TYPE("(oo)"), error);
    if (!reply) return std::nullopt;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o&o)", nullptr, &prompt);
    return std::string(prompt);
  }

  // CreateCollection with the alias "default". The service answers with the new collection, or
  // with the prompt in which the user chooses its password.
  std::expected<void, SecretError> create_default_collection(SecretService* service) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Default keyring"));
    g_autoptr(GError) error = nullptr;
    auto reply =
        call(service, kServicePath, kServiceInterface, "CreateCollection",
             g_variant_new("(a{sv}s)", &properties, "default"), G_VARIANT_TYPE("(oo)"), &error);
    if (!reply) return failure(error, "the default collection was not created");
    const gchar* collection = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(&o&o)", &collection, &prompt);
    if (std::string_view(collection) != kNoObject) return {};
    if (std::string_view(prompt) == kNoObject) {
      return failure(nullptr, "the default collection was not created");
    }
    auto made = run_prompt(service, *prompts_, prompt, G_VARIANT_TYPE("o"));
    if (!made) return std::unexpected(made.error());
    // A prompt that the user turned down may still complete, with no collection.
    if (std::string_view(g_variant_get_string(made->get(), nullptr)) == kNoObject) {
      return not_reachable("the default collection was not created");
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
  std::shared_ptr<PendingPrompts> prompts_;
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
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account),
                                                prompts_);
  }

  // The waiting workers see their prompts dismissed and fail; the process is about to end.
  void dismiss_prompts() override {
    const auto pending = prompts_->close();
    if (pending.empty()) return;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return;
    for (const auto& prompt : pending) {
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus.get(), prompt.name.c_str(), prompt.path.c_str(), kPromptInterface, "Dismiss", nullptr,
          nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kDismissTimeoutMs, nullptr, nullptr);
    }
  }

 private:
  std::shared_ptr<PendingPrompts> prompts_ = std::make_shared<PendingPrompts>();
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace tuvir::platform
