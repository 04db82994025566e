#include "shell/bridge_script.hpp"

namespace tuvir::shell {
namespace {

// A call travels as [key, page token, command, kind, payload]: kind "json" with the arguments as
// JSON text, or "bytes" with them in base64. The answer is the JSON text {"ok": bool, "value":
// any}. Everything the bridge relies on is taken before the page's scripts run, and the key stays
// in this closure: a page that replaces JSON, Promise or the channel later does not reach it.
constexpr std::string_view kScript = R"js((function () {
  'use strict';
  const key = '@@TUVIR_INVOKE_KEY@@';
  const page = '@@TUVIR_PAGE_TOKEN@@';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tuvirInvoke;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const fromCharCode = String.fromCharCode;
  const toBase64 = window.btoa.bind(window);
  const PromiseCtor = Promise;
  const stringOf = String;

  function base64(view) {
    const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return toBase64(text);
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (!post) {
        reject('the shell bridge is not available');
        return;
      }
      let kind = 'json';
      let payload;
      if (args instanceof ArrayBuffer) {
        kind = 'bytes';
        payload = base64(new Uint8Array(args));
      } else if (isView(args)) {
        kind = 'bytes';
        payload = base64(args);
      } else {
        payload = args === undefined ? '{}' : stringify(args);
        if (payload === undefined) payload = 'null';
      }
      post([key, page, stringOf(command), kind, payload]).then(function (answer) {
        const outcome = parse(answer);
        if (outcome.ok) resolve(outcome.value); else reject(outcome.value);
      }, reject);
    });
  }

  function closeWindow() {
    return invoke('plugin:window|close', {});
  }

  Object.defineProperty(window, 'tuvirShell', {
    value: Object.freeze({ invoke: invoke, closeWindow: closeWindow }),
    enumerable: false, configurable: false, writable: false
  });
})();
)js";

}  // namespace

std::string_view bridge_script() {
  return kScript;
}

namespace {

std::string replace_all(std::string_view script, std::string_view placeholder,
                        std::string_view value) {
  std::string out;
  out.reserve(script.size());
  std::size_t from = 0;
  for (std::size_t at; (at = script.find(placeholder, from)) != std::string_view::npos;
       from = at + placeholder.size()) {
    out.append(script, from, at - from).append(value);
  }
  out.append(script, from);
  return out;
}

}  // namespace

std::string with_invoke_key(std::string_view script, std::string_view key) {
  return replace_all(script, kInvokeKeyPlaceholder, key);
}

std::string with_page_token(std::string_view script, std::string_view token) {
  return replace_all(script, kPageTokenPlaceholder, token);
}

}  // namespace tuvir::shell
