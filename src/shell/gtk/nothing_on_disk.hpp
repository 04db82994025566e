#pragma once

// The application writes no file of its own: the board link (with its signature) lives only in the
// credential store. What the toolkit would otherwise keep in the user's folders is turned off here.

#include <webkit2/webkit2.h>

namespace tuvir::shell::gtk {

// A context whose caches, cookies, local storage, IndexedDB, HSTS and service workers live in
// memory and go with the process.
[[nodiscard]] WebKitWebContext* new_context_in_memory();

// Every download of the context's views is cancelled before it has a file.
void refuse_downloads(WebKitWebContext* context);

// A page that the view cannot show, or that asks to be saved as an attachment, is refused instead
// of being downloaded.
void refuse_unshown_responses(WebKitWebView* view);

// GTK's list of recently used files (a file chooser adds to it) is kept off.
void keep_no_recent_files();

}  // namespace tuvir::shell::gtk
