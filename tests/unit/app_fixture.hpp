#pragma once

// The application logic against the recording shell and an in-memory credential store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/board_link_store.hpp"
#include "app/board_tasks.hpp"
#include "app/tray_menu.hpp"
#include "fake_backend.hpp"
#include "memory_credential_store.hpp"

namespace tuvir::testing {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::testing::reset_board_link_store(store);
    app::testing::reset_board_tasks();
    app::testing::reset_menu_state();
  }

  // A link stored before this run started (nothing cached yet).
  void stored_link(const std::string& link) {
    store->items[{"ru.velmor.tuviros", "board_link"}] = link;
  }
  // What the worker does with the board tasks queued so far.
  static void run_board_tasks() { app::testing::run_board_tasks(); }
  [[nodiscard]] std::string item() const {
    return store->items.at({"ru.velmor.tuviros", "board_link"});
  }

  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<FakeBackend> shell = FakeBackend::make();
  shell::AppHandle app = shell->handle();
};

}  // namespace tuvir::testing
