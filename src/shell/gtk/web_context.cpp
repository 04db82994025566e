/*
 * Serves the page store to WebKit under the local scheme. The constructor makes an in-memory
 * context and registers on_local_request for the scheme. That handler passes each request to
 * answer, which turns serve_page's result into a response with status, type and headers. Any
 * exception becomes a failed request rather than crossing into WebKit's C callback.
 */
#include "shell/gtk/web_context.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <string>

#include "shell/gtk/nothing_on_disk.hpp"
#include "shell/page_serving.hpp"

namespace tuvir::shell::gtk {
namespace {

void answer(WebKitURISchemeRequest* request, const context::PageStore& pages) {
  PageResponse page = serve_page(pages, webkit_uri_scheme_request_get_uri(request));

  // g_bytes_new copies the body, so the stream does not depend on page after this call returns.
  g_autoptr(GBytes) bytes = g_bytes_new(page.body.data(), page.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  // The reason phrase is libsoup's standard one for the code, for example "Not Found" for 404.
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status),
                                        soup_status_get_phrase(static_cast<guint>(page.status)));
  webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  // The header list replaces the response's own, the type among it: a fetch() would see none.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", page.content_type.c_str());
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    answer(request, *static_cast<const context::PageStore*>(data));
  } catch (const std::exception& e) {
    g_autoptr(GError) failure =
        g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "page request failed: %s", e.what());
    webkit_uri_scheme_request_finish_error(request, failure);
  } catch (...) {
    g_autoptr(GError) failure = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "page request failed");
    webkit_uri_scheme_request_finish_error(request, failure);
  }
}

}  // namespace

WebContext::WebContext(const context::PageStore& pages) : context_(new_context_in_memory()) {
  refuse_downloads(context_.get());
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_local_request,
                                         const_cast<context::PageStore*>(&pages), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // Registered as secure, so pages under the scheme are treated like https ones, and as
  // CORS-enabled, so cross-origin requests may reach it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tuvir::shell::gtk
