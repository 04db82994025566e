#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/window.hpp"

namespace tuvir::shell {

class AppHandle;

// Answers one page call, once: success with a JSON value (the page's promise resolves with it) or
// failure with a JSON value (it rejects with it).
class Responder {
 public:
  using Reply = std::function<void(bool ok, nlohmann::json value)>;
  explicit Responder(Reply reply) : reply_(std::make_shared<Reply>(std::move(reply))) {}

  void resolve(nlohmann::json value) const { answer(true, std::move(value)); }
  void reject(nlohmann::json value) const { answer(false, std::move(value)); }

 private:
  void answer(bool ok, nlohmann::json value) const {
    if (*reply_) std::exchange(*reply_, nullptr)(ok, std::move(value));
  }
  std::shared_ptr<Reply> reply_;
};

// One call of a page command that passed the access check.
struct Invocation {
  std::string command;
  // Normally a JSON object of named arguments; a page can also send raw bytes.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  Responder responder;
  std::optional<Window> window;  // the calling page's window
};

// Returns false when it does not know the command; the shell then rejects the call with
// "Command {} not found".
using InvokeHandler = std::function<bool(const AppHandle&, Invocation&)>;

}  // namespace tuvir::shell
