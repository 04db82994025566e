#include "shell/gtk/bridge_channel.hpp"

#include <cstdio>
#include <exception>
#include <memory>

#include "shell/bridge_script.hpp"

namespace tuvir::shell::gtk {

// Holds WebKit's reply, and the script context its value is made in, until the answer goes.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)),
        context(static_cast<JSCContext*>(g_object_ref(c))) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

namespace {

constexpr std::size_t kMaxDropped = 256;

struct Answer {
  std::shared_ptr<PendingReply> pending;
  std::string text;
};

gboolean send_answer(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  GObjectPtr<JSCValue> value(
      jsc_value_new_string(answer->pending->context.get(), answer->text.c_str()));
  webkit_script_message_reply_return_value(answer->pending->reply, value.get());
  return G_SOURCE_REMOVE;
}

Responder make_responder(std::shared_ptr<PendingReply> pending) {
  return Responder([pending](bool ok, nlohmann::json value) {
    const nlohmann::json envelope{{"ok", ok}, {"value", std::move(value)}};
    auto* answer = new Answer{
        pending, envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    // At once on the main thread, else queued to it: WebKit is not to be touched elsewhere.
    g_main_context_invoke(nullptr, send_answer, answer);
  });
}

std::optional<std::string> string_at(JSCValue* array, guint index) {
  GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
  if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
  g_autofree char* text = jsc_value_to_string(item.get());
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<PageMessage> read_message(JSCValue* value, const BridgeChannel::KeyCheck& check) {
  if (value == nullptr || !jsc_value_is_array(value)) return std::nullopt;
  auto key = string_at(value, 0);
  if (!key || !check(*key)) return std::nullopt;
  auto command = string_at(value, 1);
  auto kind = string_at(value, 2);
  auto payload = string_at(value, 3);
  if (!command || !kind || !payload) return std::nullopt;
  PageMessage message{.command = std::move(*command), .payload = {}};
  if (*kind == "json") {
    nlohmann::json args = nlohmann::json::parse(*payload, nullptr, false);
    if (args.is_discarded()) return std::nullopt;
    message.payload = std::move(args);
  } else if (*kind == "bytes") {
    gsize size = 0;
    g_autofree guchar* bytes = g_base64_decode(payload->c_str(), &size);
    message.payload = std::vector<std::uint8_t>(bytes, bytes + size);
  } else {
    return std::nullopt;
  }
  return message;
}

}  // namespace

BridgeChannel::BridgeChannel(const std::vector<std::string>& scripts, KeyCheck carries_key,
                             OnMessage on_message)
    : content_(webkit_user_content_manager_new()),
      carries_key_(std::move(carries_key)),
      on_message_(std::move(on_message)) {
  for (const std::string& text : scripts) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
  }
  const std::string channel(kBridgeChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                         channel.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + channel;
  handler_id_ =
      g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
}

// The content manager goes with the view: only the handler that points here is taken off.
BridgeChannel::~BridgeChannel() {
  g_signal_handler_disconnect(content_.get(), handler_id_);
}

void BridgeChannel::rebind(OnMessage on_message) {
  on_message_ = std::move(on_message);
  dropped_.clear();
}

gboolean BridgeChannel::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<BridgeChannel*>(data);
  std::optional<Responder> responder;
  try {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    responder = make_responder(pending);
    // Read before the call: the handler may close this window and with it this channel.
    OnMessage on_message = self->on_message_;
    auto& dropped = self->dropped_;
    if (!on_message(read_message(value, self->carries_key_), *responder)) {
      // Only a dropped call comes back here, and dropping never closes a window.
      dropped.push_back(std::move(pending));
      if (dropped.size() > kMaxDropped) dropped.pop_front();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page call failed: %s\n", e.what());
    if (responder) responder->reject("page call failed");
  } catch (...) {
    std::fprintf(stderr, "page call failed\n");
    if (responder) responder->reject("page call failed");
  }
  return TRUE;  // answered by the responder, or left pending on purpose
}

}  // namespace tuvir::shell::gtk
