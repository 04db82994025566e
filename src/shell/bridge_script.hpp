#pragma once

// The script bridge that the shell runs in the top frame of every page before the page's own
// scripts: window.tuvirShell.invoke(command, args) and window.tuvirShell.closeWindow().

#include <string>
#include <string_view>

namespace tuvir::shell {

// The name of the WebKit script message handler that carries the calls.
inline constexpr std::string_view kBridgeChannel = "tuvirInvoke";
// Stands in the script for the run's invoke key.
inline constexpr std::string_view kInvokeKeyPlaceholder = "@@TUVIR_INVOKE_KEY@@";
// Stands in the script for the token of the page it runs in: a window that shows another page
// gives it another token, so that what the page before still sends is told apart.
inline constexpr std::string_view kPageTokenPlaceholder = "@@TUVIR_PAGE_TOKEN@@";

// The script with the placeholder, as the application context carries it.
[[nodiscard]] std::string_view bridge_script();

// `script` with every placeholder replaced by `key`.
[[nodiscard]] std::string with_invoke_key(std::string_view script, std::string_view key);
// `script` with every page token placeholder replaced by `token`.
[[nodiscard]] std::string with_page_token(std::string_view script, std::string_view token);

}  // namespace tuvir::shell
