#include "shell/gtk/nothing_on_disk.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <string_view>

#include "platform/process.hpp"

namespace tuvir::shell::gtk {
namespace {

// Answers the destination question itself, with none: the download is already cancelled, and no
// default folder is picked for it.
gboolean on_decide_destination(WebKitDownload* download, gchar* /*suggested*/, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // A frame's content is the view's to show as it can; should that turn into a download, the
  // download is cancelled. (Refusing a frame's response outright was seen to stop the page's
  // timers for good.)
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
      !is_attachment(response)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// WebKit's sandbox runs each process under bubblewrap (at the path WebKit was built with), which
// needs namespaces that this user may not be allowed to make (a kernel without unprivileged user
// namespaces, a security module that refuses them). WebKit then aborts the whole application at
// its first page, so bubblewrap is asked first, the same way.
bool sandbox_can_start() {
  const gchar* argv[] = {"/usr/bin/bwrap", "--unshare-pid", "--ro-bind", "/", "/", "true", nullptr};
  gint status = 0;
  if (!g_spawn_sync(
          nullptr, const_cast<gchar**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, nullptr, nullptr, &status, nullptr)) {
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr) != FALSE;
}

}  // namespace

WebKitWebContext* new_context_in_memory() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // GStreamer buffers a page's media that plays or preloads in a file of its own (WebKit-Media-…
  // in /var/tmp: unlinked at once, but on disk while it lasts), and WebKit has no switch against
  // it. In WebKit's sandbox /var/tmp is the web process's private /tmp, a tmpfs: the bytes stay
  // in memory.
  if (sandbox_can_start()) webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

void keep_no_shader_cache() {
  // Mesa keeps the shaders a page compiles (the board's WebGL) in the user's cache folder.
  platform::set_for_own_processes("MESA_SHADER_CACHE_DISABLE", "true");
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void refuse_unshown_responses(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

void keep_no_recent_files() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  }
}

}  // namespace tuvir::shell::gtk
