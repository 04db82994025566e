#pragma once

// The one WebKit context of the run, with the page store served under the local scheme.

#include <webkit2/webkit2.h>

#include "context/page_store.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tuvir::shell::gtk {

class WebContext {
 public:
  // `pages` must outlive the context.
  explicit WebContext(const context::PageStore& pages);
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  [[nodiscard]] WebKitWebContext* get() const { return context_.get(); }

 private:
  GObjectPtr<WebKitWebContext> context_;
};

}  // namespace tuvir::shell::gtk
