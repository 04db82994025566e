#pragma once

// The page side of the script bridge for one web view: its own user content manager with the
// global scripts and the script message handler that carries the calls.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace tuvir::shell::gtk {

// The answer to a call from a window that is gone, or from a page that its window no longer
// shows.
inline constexpr const char* kWindowGone = "окно уже закрыто";

// The longest text of a call that is read (in UTF-16 code units, as the page counts): the
// arguments of the pages' own calls are a few hundred. A longer one is refused before it is
// copied out of WebKit.
inline constexpr std::size_t kMaxCallText = 64 * 1024;

using PagePayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// One call as the bridge script sends it, once its invoke key and page have been checked.
struct PageMessage {
  std::string command;
  // Reads the arguments: called at most once, and only while the call is being dispatched, so
  // that a call refused by its command alone costs no copy of them. An error is the text the
  // page is answered with.
  std::function<Expected<PagePayload>()> read_payload;
};

struct PendingReply;

class BridgeChannel {
 public:
  // Whether a message carries the run's invoke key. Asked before anything else of the message
  // is read, so that a page cannot make the shell parse payloads at will.
  using KeyCheck = std::function<bool(std::string_view key)>;
  // Called on the main thread for every message of the view's current page: nullopt for one
  // that is not a bridge call or lacks the key. The responder answers the page. Returns false to
  // drop the call: it is then never answered.
  using OnMessage = std::function<bool(std::optional<PageMessage>, Responder)>;

  // `scripts` run in the top frame at document start, before the page's own. Answers given on
  // other threads go through `main`.
  BridgeChannel(const std::vector<std::string>& scripts, KeyCheck carries_key, OnMessage on_message,
                MainThread& main);
  ~BridgeChannel();
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

  [[nodiscard]] WebKitUserContentManager* content() const { return content_.get(); }
  // The view goes on under another window, with the next page it loads: later calls of that
  // page go to `on_message`, and whatever a page before it still sends is refused.
  void rebind(OnMessage on_message);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  // The scripts for the next document, under a token of its own.
  void start_page();

  GObjectPtr<WebKitUserContentManager> content_;
  std::vector<std::string> scripts_;
  KeyCheck carries_key_;
  OnMessage on_message_;
  MainThread& main_;
  std::uint64_t pages_ = 0;  // pages begun; the current page's token is this number
  std::string page_token_;
  // WebKit answers a released reply with undefined: dropped calls are held here instead, the
  // oldest let go beyond a bound, and all of them with the view.
  std::deque<std::shared_ptr<PendingReply>> dropped_;
  gulong handler_id_ = 0;
};

}  // namespace tuvir::shell::gtk
