// Drives the real GTK backend for the end-to-end tests: one JSON command a line on stdin, one
// JSON line on stdout for every reply and event. The web views are watched through GTK itself,
// since the shell's interface has no load events.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.hpp"
#include "shell/builder.hpp"

using nlohmann::json;
namespace shell = tuvir::shell;

namespace {

// Serialises the output of the command-reading thread, the main loop's callbacks and the worker
// threads, so no two JSON lines interleave.
std::mutex out_mutex;
// Written through run_on_main and read in the run-event handler, so both accesses happen on the
// main thread.
bool prevent_exit = false;

// Workers that answer page calls late, as the application's board worker does; the end of the
// run waits for them, so that their answers come after the loop has ended.
std::mutex workers_mutex;
// Guarded by workers_mutex, because threads are added from the invoke handler and joined from the
// exit handling.
std::vector<std::thread> workers;

// Answers with `value`, or with nothing when it is none: the call then goes with the thread.
void answer_later(shell::Responder responder, std::optional<json> value) {
  std::lock_guard lock(workers_mutex);
  workers.emplace_back([responder = std::move(responder), value = std::move(value)]() mutable {
    // The 300 ms sleep makes the answer come well after the invoke handler has returned true.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With no value, the responder is destroyed with the lambda when the thread ends, without
    // being resolved.
    if (value) responder.resolve(std::move(*value));
  });
}

void join_workers() {
  // The lock is held through the joins, so a call to answer_later meanwhile waits until every
  // earlier worker has finished.
  std::lock_guard lock(workers_mutex);
  for (auto& worker : workers) worker.join();
  workers.clear();
}

void say(const json& line) {
  std::lock_guard lock(out_mutex);
  // The line and its newline go out in one fputs under the lock and are flushed at once, so a
  // reader always sees whole lines.
  std::fputs((line.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Returns the last toplevel whose title equals the argument exactly, or null. Because the probe
// titles each window with its label, this is how a window is found by label. It calls GTK, so it
// runs on the main thread.
GtkWidget* toplevel_titled(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t != nullptr && title == t) found = GTK_WIDGET(it->data);
  }
  g_list_free(all);
  return found;
}

// Allocated once per script call or signal connection to carry the label into a C callback; each
// one is deleted by that callback or by the signal's destroy notify.
struct Watch {
  std::string label;
};

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  g_autoptr(GError) failure = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &failure);
  json line{{"event", "script"}, {"label", watch->label}};
  // A null result means the script threw or could not be run; the GError's message is reported, or
  // "?" when none was set.
  if (value == nullptr) {
    line["error"] = failure != nullptr ? failure->message : "?";
  } else {
    // The result is converted as JavaScript converts a value to a string, so a number 2 is
    // reported as "2".
    g_autofree char* text = jsc_value_to_string(value);
    line["value"] = text;
    g_object_unref(value);
  }
  say(line);
  // Each Watch given to evaluate or call_async serves a single completion, so it is freed here.
  delete watch;
}

// Runs the body of an async function and reports what its promise settles with, as a string.
void call_async(WebKitWebView* view, const std::string& label, const std::string& body) {
  // body is the body of a function, so it must use return to give a value; a returned promise is
  // awaited before on_script_done runs.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_script_done, new Watch{label});
}

void evaluate(WebKitWebView* view, const std::string& label, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      on_script_done, new Watch{label});
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only the finished stage is reported; the started, redirected and committed stages of a load
  // are ignored.
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* watch = static_cast<Watch*>(data);
  const char* title = webkit_web_view_get_title(view);
  say({{"event", "loaded"},
       {"label", watch->label},
       {"uri", webkit_web_view_get_uri(view)},
       {"title", title != nullptr ? title : ""}});
}

// Hooks the window whose title is the label (the probe titles every window so).
void watch_window(const std::string& label) {
  GtkWidget* window = toplevel_titled(label);
  // When no window has that title yet, nothing is hooked and no "loaded" events are printed for
  // it.
  if (window == nullptr) return;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  // The Watch lives as long as the connection; the destroy notify frees it when the handler is
  // disconnected or the view is finalised.
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), new Watch{label},
      [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
}

json window_facts(const std::string& label) {
  GtkWidget* window = toplevel_titled(label);
  // An unrealised window has no GdkWindow and therefore no X id; json{} is null, so the reply then
  // carries "facts": null.
  if (window == nullptr || !gtk_widget_get_realized(window)) return json{};
  return {
      {"xid", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window)))}};
}

// Maps a command's JSON to window options, keeping defaults for absent keys; for example
// {"label":"a"} gives a 400x300 window titled "a" showing the local index.html.
shell::WindowOptions options_from(const json& c) {
  shell::WindowOptions o;
  // at throws when "label" is missing; read_commands turns that exception into an error reply.
  o.label = c.at("label");
  // Setting the title to the label is what lets toplevel_titled find this window later.
  o.title = o.label;
  if (c.contains("remote")) {
    // When both "remote" and "local" are given, "remote" wins.
    o.content = shell::RemotePage{c["remote"]};
  } else {
    o.content = shell::LocalPage{c.value("local", std::string("index.html"))};
  }
  o.inner_size = {c.value("w", 400.0), c.value("h", 300.0)};
  // min_w and min_h are read together, as are x and y below; position is set only when "x" is
  // present.
  if (c.contains("min_w")) o.min_inner_size = shell::LogicalSize{c["min_w"], c["min_h"]};
  o.center = c.value("center", false);
  if (c.contains("x")) o.position = shell::LogicalPosition{c["x"], c["y"]};
  o.resizable = c.value("resizable", true);
  o.decorations = c.value("decorations", true);
  o.always_on_top = c.value("above", false);
  o.focus = c.value("focus", true);
  o.visible = c.value("visible", true);
  if (c.contains("allow_hosts")) {
    // Converting the JSON array to a set throws when an entry is not a string.
    std::set<std::string> hosts = c["allow_hosts"];
    std::string label = o.label;
    // The filter copies the hosts and the label, since it runs on each navigation long after this
    // function has returned.
    o.navigation_filter = [hosts, label](const tuvir::platform::Url& target) {
      const bool allowed = target.scheme() == "tuvir" || hosts.contains(std::string(target.host()));
      // Every decision is printed, allowed or refused, so a test sees each navigation the web view
      // attempted.
      say({{"event", "nav"}, {"label", label}, {"url", target.href()}, {"allowed", allowed}});
      return allowed;
    };
  }
  return o;
}

// Returns the single reply line for one command. Commands that need no window are handled first;
// every later one looks up the window named by "label" and fails when there is none.
json run_command(const shell::AppHandle& app, const json& c) {
  const std::string cmd = c.at("cmd");
  json reply{{"reply", cmd}};
  // fail marks the reply as failed and returns a copy of it, so each failing branch can simply
  // return fail(...).
  auto fail = [&](const std::string& why) {
    reply["ok"] = false;
    reply["error"] = why;
    return reply;
  };
  // A missing label becomes the empty string, which finds no window unless one has an empty label.
  auto window = [&]() { return app.get_window(c.value("label", std::string())); };
  if (cmd == "build") {
    auto built = app.build_window(options_from(c));
    if (!built) return fail(built.error());
    const std::string label = built->label();
    const bool prevent_close = c.value("prevent_close", false);
    // The handler captures the label by value, because events arrive after this function has
    // returned.
    static_cast<void>(built->on_window_event([label, prevent_close](const shell::WindowEvent& e) {
      using K = shell::WindowEvent::Kind;
      const char* kind = e.kind() == K::CloseRequested ? "close_requested"
                         : e.kind() == K::Destroyed    ? "destroyed"
                         : e.kind() == K::Focused      ? "focused"
                                                       : "unfocused";
      // prevent_close only takes effect when called inside the handler, while the close request is
      // still pending.
      if (e.kind() == K::CloseRequested && prevent_close) e.prevent_close();
      say({{"event", kind}, {"label", label}});
    }));
    reply["ok"] = true;
    reply["id"] = built->id();
    // The probe's own GTK work runs on the main thread too.
    static_cast<void>(app.run_on_main([label] { watch_window(label); }));
    return reply;
  }
  if (cmd == "facts") {
    // The lambda captures these locals by reference; waiting below until facts is set keeps them
    // alive until the main thread has written facts under the lock.
    std::mutex m;
    std::condition_variable cv;
    std::optional<json> facts;
    const std::string label = c.at("label");
    static_cast<void>(app.run_on_main([&] {
      std::lock_guard lock(m);
      facts = window_facts(label);
      cv.notify_all();
    }));
    std::unique_lock lock(m);
    // The predicate covers spurious wakeups and a notification that arrives before this thread
    // starts waiting.
    cv.wait(lock, [&] { return facts.has_value(); });
    reply["ok"] = true;
    reply["facts"] = *facts;
    return reply;
  }
  if (cmd == "eval") {
    const std::string label = c.at("label");
    const std::string script = c.at("js");
    // eval replies "ok" at once; the script's outcome comes later as a separate "script" event,
    // and never when no window has that label.
    static_cast<void>(app.run_on_main([label, script] {
      if (GtkWidget* w = toplevel_titled(label)) {
        evaluate(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))), label, script);
      }
    }));
    reply["ok"] = true;
    return reply;
  }
  if (cmd == "call") {
    const std::string label = c.at("label");
    const std::string body = c.at("js");
    static_cast<void>(app.run_on_main([label, body] {
      if (GtkWidget* w = toplevel_titled(label)) {
        call_async(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))), label, body);
      }
    }));
    reply["ok"] = true;
    return reply;
  }
  if (cmd == "find") {
    reply["ok"] = true;
    // find asks the shell for the label, not GTK, so a window that close() has closed reports
    // false.
    reply["found"] = window().has_value();
    return reply;
  }
  if (cmd == "list") {
    json labels = json::array();
    for (const auto& w : app.windows()) labels.push_back(w.label());
    reply["ok"] = true;
    reply["labels"] = labels;
    return reply;
  }
  if (cmd == "monitor") {
    auto monitor = app.primary_monitor();
    if (!monitor) return fail(monitor.error());
    reply["ok"] = true;
    if (*monitor) {
      reply["monitor"] = {{"width", (*monitor)->width},
                          {"height", (*monitor)->height},
                          {"scale", (*monitor)->scale_factor}};
    } else {
      reply["monitor"] = nullptr;
    }
    return reply;
  }
  if (cmd == "exit") {
    // The reply says only whether exit returned success.
    auto done = app.exit(c.value("code", 0));
    reply["ok"] = done.has_value();
    return reply;
  }
  if (cmd == "prevent_exit") {
    // The flag is written on the main thread, where the run-event handler reads it, so it needs no
    // lock.
    static_cast<void>(app.run_on_main([on = c.value("on", true)] { prevent_exit = on; }));
    reply["ok"] = true;
    return reply;
  }
  // Any remaining command needs the window; an unknown command with an unknown label is therefore
  // answered "no window …" rather than "unknown command".
  auto w = window();
  if (!w) return fail("no window " + c.value("label", std::string()));
  shell::Result done;
  if (cmd == "close") {
    done = w->close();
  } else if (cmd == "show") {
    done = w->show();
  } else if (cmd == "hide") {
    done = w->hide();
  } else if (cmd == "focus") {
    done = w->set_focus();
  } else if (cmd == "navigate") {
    // A url that is not a JSON string throws in the conversion and becomes an error reply.
    auto url = tuvir::platform::Url::parse(std::string(c.at("url")));
    if (!url) return fail("bad url");
    done = w->navigate(*url);
  } else {
    return fail("unknown command " + cmd);
  }
  if (!done) return fail(done.error());
  reply["ok"] = true;
  return reply;
}

// Runs on its own detached thread until stdin ends. Each non-empty line gets exactly one reply; a
// line that is not JSON or lacks a required field gets reply "?" with the exception's text.
void read_commands(shell::AppHandle app) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json reply;
    try {
      reply = run_command(app, json::parse(line));
    } catch (const std::exception& e) {
      reply = {{"reply", "?"}, {"ok", false}, {"error", e.what()}};
    }
    say(reply);
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto context = tuvir::context::build_app_context(tuvir::context::PageStore::embedded());
  // Added to the context's global scripts, so a test can check that a page sees window.tuvirProbe.
  context.global_scripts.push_back("window.tuvirProbe = 'injected';");
  shell::Builder builder;
  // The page commands the probe knows: "echo" answers with what it was given, "echo_later" the
  // same from a worker thread, and "drop_later" lets the call go unanswered on a worker.
  builder.invoke_handler = [](const shell::AppHandle&, shell::Invocation& call) {
    json seen{{"event", "invoked"}, {"command", call.command}};
    if (call.window) seen["window"] = call.window->label();
    // A payload is either raw bytes or JSON; bytes are printed as an array of numbers.
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload)) {
      seen["bytes"] = *bytes;
    } else {
      seen["args"] = std::get<json>(call.payload);
    }
    say(seen);
    // These calls return true at once, so the call counts as handled, while the answer, if any,
    // comes from a worker 300 ms later.
    if (call.command == "echo_later" || call.command == "drop_later") {
      answer_later(call.responder,
                   call.command == "echo_later" ? std::optional<json>(seen) : std::nullopt);
      return true;
    }
    // Any command other than echo, echo_later and drop_later is left unhandled by returning false.
    if (call.command != "echo") return false;
    call.responder.resolve(seen);
    return true;
  };
  bool fail_setup = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fail-setup") == 0) fail_setup = true;
    // The policy of a board on these hosts, in place of the build's.
    if (std::strcmp(argv[i], "--board-hosts") == 0 && i + 2 < argc) {
      context.access_policy = tuvir::context::make_access_policy(argv[i + 1], argv[i + 2]);
      i += 2;
    }
    if (std::strcmp(argv[i], "--identifier") == 0 && i + 1 < argc) {
      context.settings.identifier = argv[++i];
      // The second-instance callback is installed only with --identifier; each later launch is
      // printed with its arguments and working directory.
      builder.single_instance = [](const shell::AppHandle&, std::vector<std::string> args,
                                   std::string cwd) {
        say({{"event", "second_instance"}, {"args", args}, {"cwd", cwd}});
      };
    }
  }
  builder.setup = [fail_setup](const shell::AppHandle& app) -> shell::Result {
    say({{"event", "setup"}});
    // With --fail-setup, setup fails before the command reader starts, so that run takes no
    // commands.
    if (fail_setup) return shell::error("the tray icon cannot be built");
    // The reader is detached and may still be blocked on stdin when the process ends.
    std::thread(read_commands, app).detach();
    return {};
  };
  auto app = shell::build_app(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
    // Status 101 tells a failed build apart from the statuses the run itself gives.
    return 101;
  }
  app->run([](const shell::AppHandle&, const shell::RunEvent& event) {
    if (std::holds_alternative<shell::ReadyEvent>(event)) say({{"event", "ready"}});
    if (const auto* request = std::get_if<shell::ExitRequestedEvent>(&event)) {
      json line{{"event", "exit_requested"}, {"code", nullptr}};
      // When the request has no code, the line keeps "code": null.
      if (request->code()) line["code"] = *request->code();
      // As the application does: only the request without a code is refused.
      if (prevent_exit && !request->code()) request->prevent_exit();
      say(line);
    }
    if (std::holds_alternative<shell::ExitEvent>(event)) {
      // Workers are joined before "exit" is printed, so every late answer, and any line it causes,
      // comes before that line.
      join_workers();
      say({{"event", "exit"}});
    }
  });
}
