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
#include "shell/invocation.hpp"

namespace tuvir::shell::gtk {

// One call as the bridge script sends it, once its invoke key has been checked.
struct PageMessage {
  std::string command;
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
};

struct PendingReply;

class BridgeChannel {
 public:
  // Whether a message carries the run's invoke key. Asked before anything else of the message
  // is read, so that a page cannot make the shell parse payloads at will.
  using KeyCheck = std::function<bool(std::string_view key)>;
  // Called on the main thread for every message: nullopt for one that is not a bridge call or
  // lacks the key. The responder answers the page. Returns false to drop the call: it is then
  // never answered.
  using OnMessage = std::function<bool(std::optional<PageMessage>, Responder)>;

  // `scripts` run in the top frame at document start, before the page's own.
  BridgeChannel(const std::vector<std::string>& scripts, KeyCheck carries_key,
                OnMessage on_message);
  ~BridgeChannel();
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

  [[nodiscard]] WebKitUserContentManager* content() const { return content_.get(); }
  // The view goes on under another window: later calls go to `on_message`.
  void rebind(OnMessage on_message);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  GObjectPtr<WebKitUserContentManager> content_;
  KeyCheck carries_key_;
  OnMessage on_message_;
  // WebKit answers a released reply with undefined: dropped calls are held here instead, the
  // oldest let go beyond a bound, and all of them with the view.
  std::deque<std::shared_ptr<PendingReply>> dropped_;
  gulong handler_id_ = 0;
};

}  // namespace tuvir::shell::gtk
