#include "shell/gtk/bridge_channel.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "shell/bridge_script.hpp"

namespace tuvir::shell::gtk {
namespace {

// WebKit and its script objects belong to the main thread. Touching them elsewhere is a fault
// of ours: a debug build stops at once, so that a test meets it where it happens.
void expect_main(const MainThread& main, const char* what) {
  if (main.is_main()) return;
  std::fprintf(stderr, "bridge: %s off the main thread\n", what);
#ifndef NDEBUG
  std::abort();
#endif
}

}  // namespace

// Holds WebKit's reply, and the script context its value is made in, until the answer goes.
// Made, answered and let go on the main thread only (see hold_reply).
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, MainThread& m)
      : main(m),
        reply(webkit_script_message_reply_ref(r)),
        context(static_cast<JSCContext*>(g_object_ref(c))) {}
  ~PendingReply() {
    expect_main(main, "a page call's reply let go");
    webkit_script_message_reply_unref(reply);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  MainThread& main;
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

namespace {

constexpr std::size_t kMaxDropped = 256;
// The run's key is 32 characters, a page token a few digits, a kind 5.
constexpr std::size_t kMaxKeyText = 64;
constexpr std::size_t kMaxTokenText = 24;
constexpr std::size_t kMaxKindText = 8;

// The responder's copies may go on any thread (a worker that answered keeps one): whichever
// drops the last reference, the reply is let go on the main thread, and once the loop has ended
// not at all; the process is ending then.
std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                                         MainThread& main) {
  return {new PendingReply(reply, context, main), [](PendingReply* pending) {
            if (pending->main.is_main()) {
              delete pending;
              return;
            }
            static_cast<void>(pending->main.post([pending] { delete pending; }));
          }};
}

void send_answer(const PendingReply& pending, const std::string& text) {
  expect_main(pending.main, "a page call answered");
  GObjectPtr<JSCValue> value(jsc_value_new_string(pending.context.get(), text.c_str()));
  webkit_script_message_reply_return_value(pending.reply, value.get());
}

Responder make_responder(std::shared_ptr<PendingReply> pending) {
  return Responder([pending](bool ok, nlohmann::json value) {
    const nlohmann::json envelope{{"ok", ok}, {"value", std::move(value)}};
    std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    MainThread& main = pending->main;
    if (main.is_main()) {
      send_answer(*pending, text);
      return;
    }
    // Queued to the main loop, and dropped with it once the loop has ended.
    static_cast<void>(
        main.post([pending, text = std::move(text)] { send_answer(*pending, text); }));
  });
}

// The length of a string in UTF-16 code units, learnt without copying it out of WebKit; nullopt
// for a value that is no string.
std::optional<std::size_t> string_length(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  JSCContext* context = jsc_value_get_context(value);
  // One small function per script context, made on the main thread and kept for the run.
  static auto* measure = new GObjectPtr<JSCValue>();
  if (!*measure || jsc_value_get_context(measure->get()) != context) {
    measure->reset(jsc_context_evaluate(context, "(function (s) { return s.length; })", -1));
    jsc_context_clear_exception(context);
  }
  if (!*measure || !jsc_value_is_function(measure->get())) return std::nullopt;
  GObjectPtr<JSCValue> length(
      jsc_value_function_call(measure->get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  jsc_context_clear_exception(context);
  if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
  const double units = jsc_value_to_double(length.get());
  return units >= 0 ? static_cast<std::size_t>(units) : 0;
}

struct ArrayText {
  std::optional<std::string> text;  // none when the item is no string or longer than allowed
  std::optional<std::size_t> length;
};

ArrayText text_at(JSCValue* array, guint index, std::size_t max) {
  GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
  ArrayText out{.text = std::nullopt, .length = string_length(item.get())};
  if (!out.length || *out.length > max) return out;
  g_autofree char* text = jsc_value_to_string(item.get());
  if (text != nullptr) out.text = std::string(text);
  return out;
}

std::string unreadable(const std::string& command) {
  return "the arguments of command `" + command + "` cannot be read";
}

// What a call is: forged (no bridge call with the key), sent by a page the window no longer
// shows, refused by its size, or a command of the current page.
struct Head {
  enum class Kind { Forged, Stale, Refused, Call } kind;
  std::string text;  // the command, or the refusal
};

Head read_head(JSCValue* value, const BridgeChannel::KeyCheck& check, std::string_view page) {
  if (value == nullptr || !jsc_value_is_array(value)) return {Head::Kind::Forged, {}};
  auto key = text_at(value, 0, kMaxKeyText).text;
  if (!key || !check(*key)) return {Head::Kind::Forged, {}};
  auto token = text_at(value, 1, kMaxTokenText).text;
  if (!token || *token != page) return {Head::Kind::Stale, {}};
  auto command = text_at(value, 2, kMaxCallText);
  if (!command.length) return {Head::Kind::Forged, {}};
  if (!command.text) {
    return {Head::Kind::Refused,
            "command name too long: more than " + std::to_string(kMaxCallText) + " characters"};
  }
  return {Head::Kind::Call, std::move(*command.text)};
}

// Only while the call is dispatched: `value` is WebKit's, for the length of the signal.
Expected<PagePayload> read_payload(JSCValue* value, const std::string& command) {
  auto kind = text_at(value, 3, kMaxKindText).text;
  GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(value, 4));
  const auto length = string_length(item.get());
  if (!kind || !length) return error(unreadable(command));
  if (*length > kMaxCallText) {
    return error("the arguments of command `" + command + "` are too large: " +
                 std::to_string(*length) + " characters, at most " + std::to_string(kMaxCallText));
  }
  g_autofree char* text = jsc_value_to_string(item.get());
  if (text == nullptr) return error(unreadable(command));
  if (*kind == "json") {
    nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) return error(unreadable(command));
    return PagePayload(std::move(args));
  }
  if (*kind == "bytes") {
    gsize size = 0;
    g_autofree guchar* bytes = g_base64_decode(text, &size);
    return PagePayload(std::vector<std::uint8_t>(bytes, bytes + size));
  }
  return error(unreadable(command));
}

}  // namespace

BridgeChannel::BridgeChannel(const std::vector<std::string>& scripts, KeyCheck carries_key,
                             OnMessage on_message, MainThread& main)
    : content_(webkit_user_content_manager_new()),
      scripts_(scripts),
      carries_key_(std::move(carries_key)),
      on_message_(std::move(on_message)),
      main_(main) {
  start_page();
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

void BridgeChannel::start_page() {
  page_token_ = std::to_string(++pages_);
  webkit_user_content_manager_remove_all_scripts(content_.get());
  for (const std::string& text : scripts_) {
    const std::string source = with_page_token(text, page_token_);
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
  }
}

void BridgeChannel::rebind(OnMessage on_message) {
  on_message_ = std::move(on_message);
  dropped_.clear();
  start_page();
}

gboolean BridgeChannel::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<BridgeChannel*>(data);
  std::optional<Responder> responder;
  try {
    auto pending = hold_reply(reply, jsc_value_get_context(value), self->main_);
    responder = make_responder(pending);
    // Read before the call: the handler may close this window and with it this channel.
    OnMessage on_message = self->on_message_;
    auto& dropped = self->dropped_;
    Head head = read_head(value, self->carries_key_, self->page_token_);
    if (head.kind == Head::Kind::Stale) {
      // The window shows another page now: the call is as one from a closed window.
      responder->reject(kWindowGone);
      return TRUE;
    }
    if (head.kind == Head::Kind::Refused) {
      responder->reject(head.text);
      return TRUE;
    }
    std::optional<PageMessage> message;
    if (head.kind == Head::Kind::Call) {
      const std::string command = head.text;
      message = PageMessage{.command = std::move(head.text), .read_payload = [value, command] {
                              return read_payload(value, command);
                            }};
    }
    if (!on_message(std::move(message), *responder)) {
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
