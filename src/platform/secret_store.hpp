#pragma once

// The credential store: generic secrets matched on (service, account), on the Secret Service
// (libsecret) in the default collection.
//
// A call returns when the service answers, which may be after a prompt of the keyring that the
// user takes any time to answer: no call gives up by itself, so none belongs on a UI thread. The
// way out is dismiss_prompts.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tuvir::platform {

struct SecretError {
  enum class Kind {
    NoEntry,          // "No matching entry found in secure storage"
    NotReachable,     // "Couldn't access platform secure storage: " + detail
    PlatformFailure,  // "Platform secure storage failure: " + detail
    BadEncoding,      // "Data is not UTF-8 encoded"
  };
  Kind kind;
  std::string detail;
  [[nodiscard]] std::string text() const;
};

// One item, named by service and account.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Stores `data` as the item's secret, replacing the old one.
  virtual std::expected<void, SecretError> write(std::string_view data) = 0;
  // The item's secret, which must be valid UTF-8.
  virtual std::expected<std::string, SecretError> read() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::unique_ptr<CredentialEntry>, SecretError> make_entry(
      std::string_view service, std::string_view account) = 0;
  // For the end of the process: dismisses the prompts that calls of this store wait on, which
  // would otherwise stay on screen with nobody left to want their answer, and lets no later call
  // show one (such a call fails as unreachable). Returns once the service has had each dismissal,
  // or after a short wait for one that does not answer.
  virtual void dismiss_prompts() {}
};

// The Secret Service on the session bus.
[[nodiscard]] std::shared_ptr<CredentialStore> secret_service_store();

}  // namespace tuvir::platform
