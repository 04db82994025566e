#pragma once

// The application writes no file of its own: the board link (with its signature) lives only in the
// credential store. What the toolkit would otherwise keep in the user's folders is turned off here.

#include <webkit2/webkit2.h>

namespace tuvir::shell::gtk {

// A context whose caches, cookies, local storage, IndexedDB, HSTS and service workers live in
// memory and go with the process; its web processes run in WebKit's sandbox, where what
// GStreamer buffers of a page's media stays in memory too.
[[nodiscard]] WebKitWebContext* new_context_in_memory();

// Every download of the context's views is cancelled before it has a file.
void refuse_downloads(WebKitWebContext* context);

// A page that the view cannot show, or that asks to be saved as an attachment, is refused instead
// of being downloaded.
void refuse_unshown_responses(WebKitWebView* view);

// Mesa's shader cache stays off in the application's own processes (not in the programs it opens
// for the user). Call before GTK and the web context start, while no other thread reads the
// environment.
void keep_no_shader_cache();

// GTK's list of recently used files (a file chooser adds to it) is kept off.
void keep_no_recent_files();

}  // namespace tuvir::shell::gtk
