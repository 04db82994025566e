#pragma once

// The user's board link: one Secret Service item, read through a process-wide cache in memory.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.hpp"
#include "shell/result.hpp"

namespace tuvir::app {

// Stores `link` exactly as given (an empty link means none); the cache takes the trimmed link
// first, so later loads in this run see it even if the write fails. The error text is for the
// user.
shell::Result store_board_link(std::string_view link);

// The trimmed link, or nullopt when none is stored or the store cannot be read. A load that
// overlaps a store answers with that store's link (or none), never with what the item held
// before it.
[[nodiscard]] std::optional<std::string> load_board_link();

// For the end of the run: dismisses the keyring prompts that store and load calls wait on, so
// that none stays on screen after the application, and lets no later call show one.
void dismiss_keyring_prompts();

// Removes the Unicode White_Space characters at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

namespace testing {
// Makes the store use `store` from now on and forgets the cache (tests only).
void reset_board_link_store(std::shared_ptr<platform::CredentialStore> store);
}  // namespace testing

}  // namespace tuvir::app
