#pragma once

// The notification feed: every POLL_INTERVAL the board site's pending notifications are fetched
// and each is shown as a sticker.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/stickers.hpp"
#include "platform/http_client.hpp"
#include "shell/app_handle.hpp"

namespace tuvir::app {

// The wait before every poll, the first one included.
inline constexpr std::chrono::seconds POLL_INTERVAL{60};
// The whole time allowed for one request, body included.
inline constexpr std::chrono::seconds HTTP_TIMEOUT{20};
// The longest reply body read: a board's feed is a few kilobytes, and the time limit alone lets
// a fast server send gigabytes.
inline constexpr std::size_t FEED_MAX_BODY = 1024 * 1024;

// The feed client's settings, proxies taken from `env`.
[[nodiscard]] platform::HttpClientOptions feed_client_options(const platform::EnvLookup& env);

// The feed request for a board link: its scheme and host, then "/api/mac-notifications" with the
// link's decoded "u" and "sig" values (the last of each wins). nullopt when the link is no URL,
// has no host, or lacks "u" or "sig".
[[nodiscard]] std::optional<std::string> feed_url(std::string_view link);

// Receives each sticker of a poll in turn; returns when that sticker is done with.
using StickySink = std::function<void(const StickyRequest&)>;

// One poll: the stored link, the request, the reply, one sticker per event. Every failure ends
// the poll silently.
void poll_once(platform::HttpClient& client, const StickySink& show);

// The feed task: builds the client, then polls every POLL_INTERVAL for the rest of the run.
// Returns only when the client cannot be built (one line on standard error).
void poll_notifications(shell::AppHandle app);

}  // namespace tuvir::app
