/*
 * Turns the board's notification feed into stickers. poll_notifications builds one HTTP client and
 * then loops for good: each round waits POLL_INTERVAL and calls poll_once, which loads the stored
 * board link, derives the feed URL from the link's u and sig parameters, fetches it and hands each
 * parsed event to the sink as a sticker request. Any failure in a round, from a missing link to a
 * bad reply, ends that round silently and the next one tries again.
 */
#include "app/notification_feed.hpp"

#include <cstdio>
#include <thread>

#include "app/board_link_store.hpp"
#include "app/notify_reader.hpp"
#include "platform/url/url.hpp"

namespace tuvir::app {

platform::HttpClientOptions feed_client_options(const platform::EnvLookup& env) {
  return {.timeout = HTTP_TIMEOUT,
          .proxies = platform::proxy_settings_from(env),
          .max_body = FEED_MAX_BODY};
}

std::optional<std::string> feed_url(std::string_view link) {
  auto url = platform::Url::parse(link);
  if (!url || !url->has_host()) return std::nullopt;
  std::optional<std::string> u;
  std::optional<std::string> sig;
  if (auto query = url->query()) {
    for (auto& [name, value] : platform::parse_form_urlencoded(*query)) {
      if (name == "u") u = std::move(value);
      if (name == "sig") sig = std::move(value);
    }
  }
  if (!u || !sig) return std::nullopt;
  // The values go in decoded and unescaped: the client's URL parser encodes what a query may
  // not hold, and a "#" in them starts a fragment that is never sent.
  std::string request(url->scheme());
  request.append("://").append(url->hostname());
  request.append("/api/mac-notifications?u=").append(*u).append("&sig=").append(*sig);
  return request;
}

void poll_once(platform::HttpClient& client, const StickySink& show) {
  auto link = load_board_link();
  if (!link) return;
  auto url = feed_url(*link);
  if (!url) return;
  auto response = client.get(*url);
  // A failed request or any status outside 200 to 299 skips the round.
  if (!response || response->status < 200 || response->status > 299) return;
  auto reply = parse_notify_response(response->body);
  if (!reply) return;
  for (auto& event : reply->events) {
    // The task id wins; the note id is the target only for events without one.
    auto target = event.task_id ? std::move(event.task_id) : std::move(event.note_id);
    show(StickyRequest{std::move(event.type), std::move(event.text), std::move(target)});
  }
}

void poll_notifications(shell::AppHandle app) {
  auto client = platform::HttpClient::build(feed_client_options(&platform::process_env));
  // Without a client, polling ends for the whole run after one line on stderr.
  if (!client) {
    std::fprintf(stderr, "http client error: %s\n", client.error().c_str());
    return;
  }
  const StickySink show = [&app](const StickyRequest& request) { show_sticky(app, request); };
  for (;;) {
    // Sleeping first puts the first request one interval after polling starts.
    std::this_thread::sleep_for(POLL_INTERVAL);
    poll_once(*client, show);
  }
}

}  // namespace tuvir::app
