// secret_store_probe write|read <service> <account>
// secret_store_probe load-board-link
// secret_store_probe dismiss-during-write <service> <account> <secret>
// One credential-store call in a process of its own: "write" stores standard input as the secret;
// "read" prints the secret to standard output. A failure prints the error's text on standard
// error and exits 1. "load-board-link" prints the application's board link, or exits 1 if none.
// "dismiss-during-write" writes <secret> on a thread of its own and dismisses the store's prompts
// when a line comes on standard input, as the application does on its way out; then reports the
// write as "write" does.

#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "app/board_link_store.hpp"
#include "platform/secret_store.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "load-board-link") {
    auto link = tuvir::app::load_board_link();
    if (!link) return 1;
    std::cout << *link;
    return 0;
  }
  const bool dismissing = argc == 5 && std::string(argv[1]) == "dismiss-during-write";
  if (argc != 4 && !dismissing) {
    std::cerr << "usage: secret_store_probe write|read <service> <account>\n";
    return 2;
  }
  const std::string mode = argv[1];
  auto store = tuvir::platform::secret_service_store();
  auto entry = store->make_entry(argv[2], argv[3]);
  if (!entry) {
    std::cerr << entry.error().text() << '\n';
    return 1;
  }
  if (dismissing) {
    std::expected<void, tuvir::platform::SecretError> written;
    std::thread writer([&] { written = (*entry)->write(argv[4]); });
    std::string line;
    std::getline(std::cin, line);
    store->dismiss_prompts();
    writer.join();
    if (!written) {
      std::cerr << written.error().text() << '\n';
      return 1;
    }
    return 0;
  }
  if (mode == "write") {
    const std::string data{std::istreambuf_iterator<char>(std::cin), {}};
    if (auto written = (*entry)->write(data); !written) {
      std::cerr << written.error().text() << '\n';
      return 1;
    }
    return 0;
  }
  auto data = (*entry)->read();
  if (!data) {
    std::cerr << data.error().text() << '\n';
    return 1;
  }
  std::cout << *data;
  return 0;
}
