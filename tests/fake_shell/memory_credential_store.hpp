/*
 * Keeps credentials in an in-memory map keyed by service and account, with failures injected per
 * operation and read and write attempts counted. make_entry hands out entries that hold a
 * reference back to the store, so the store must outlive them. Entries for the same pair share one
 * item.
 */
#pragma once

// An in-memory credential store for tests: items by (service, account), failures on demand.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace tuvir::testing {

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  int reads = 0;
  int writes = 0;
  std::optional<platform::SecretError> fail_make_entry;
  std::optional<platform::SecretError> fail_write;
  std::optional<platform::SecretError> fail_read;

  std::expected<std::unique_ptr<platform::CredentialEntry>, platform::SecretError> make_entry(
      std::string_view service, std::string_view account) override {
    if (fail_make_entry) return std::unexpected(*fail_make_entry);
    // The entry refers to this store, so it must not outlive it.
    return std::make_unique<Entry>(*this, std::string(service), std::string(account));
  }

 private:
  class Entry final : public platform::CredentialEntry {
   public:
    Entry(MemoryCredentialStore& store, std::string service, std::string account)
        : store_(store), key_(std::move(service), std::move(account)) {}

    std::expected<void, platform::SecretError> write(std::string_view data) override {
      // The count goes up before the injected failure is checked, so failed attempts are counted
      // too.
      ++store_.writes;
      if (store_.fail_write) return std::unexpected(*store_.fail_write);
      // Writing again overwrites the earlier data.
      store_.items[key_] = std::string(data);
      return {};
    }

    std::expected<std::string, platform::SecretError> read() override {
      ++store_.reads;
      if (store_.fail_read) return std::unexpected(*store_.fail_read);
      auto it = store_.items.find(key_);
      if (it == store_.items.end()) {
        // A pair that was never written reads as NoEntry with an empty message.
        return std::unexpected(platform::SecretError{platform::SecretError::Kind::NoEntry, ""});
      }
      return it->second;
    }

   private:
    MemoryCredentialStore& store_;
    std::pair<std::string, std::string> key_;
  };
};

}  // namespace tuvir::testing
