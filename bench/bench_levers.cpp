// Memory levers the memory benchmark measures one at a time, in bench_app only: the application's
// web context is made here instead (the link wraps webkit_web_context_new_ephemeral), changed as
// BENCH_LEVERS asks, a comma-separated list of
//   persistent        a website data manager on disk (in a fresh temporary folder) instead of
//                     the in-memory one
//   viewer            the document-viewer cache model
//   pressure=MB       memory-pressure settings with a limit of MB for the web processes and the
//                     network process (conservative at 0.33 of it, strict at 0.5), looked at
//                     every second
// Without BENCH_LEVERS the context is the application's own.

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" WebKitWebContext* __real_webkit_web_context_new_ephemeral();

namespace {

std::string lever(std::string_view name) {
  const char* all = std::getenv("BENCH_LEVERS");
  if (all == nullptr) return {};
  std::string_view rest(all);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = item.find('=');
    if (item.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string("on")
                                              : std::string(item.substr(equals + 1));
    }
  }
  return {};
}

}  // namespace

extern "C" WebKitWebContext* __wrap_webkit_web_context_new_ephemeral() {
  const std::string persistent = lever("persistent");
  const std::string viewer = lever("viewer");
  const std::string pressure = lever("pressure");
  if (persistent.empty() && viewer.empty() && pressure.empty()) {
    return __real_webkit_web_context_new_ephemeral();
  }
  WebKitWebsiteDataManager* data = nullptr;
  if (!persistent.empty()) {
    gchar* folder = g_dir_make_tmp("bench-webkit-XXXXXX", nullptr);
    data = webkit_website_data_manager_new("base-data-directory", folder, "base-cache-directory",
                                           folder, nullptr);
    g_free(folder);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitMemoryPressureSettings* settings = nullptr;
  if (!pressure.empty()) {
    settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings,
                                                     static_cast<guint>(std::stoul(pressure)));
    webkit_memory_pressure_settings_set_poll_interval(settings, 1.0);
    webkit_website_data_manager_set_memory_pressure_settings(settings);
  }
  auto* context = WEBKIT_WEB_CONTEXT(
      settings != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                         "memory-pressure-settings", settings, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  if (settings != nullptr) webkit_memory_pressure_settings_free(settings);
  if (!viewer.empty())
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}
