#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtk/internal.h"
#include "gui_fixture.h"
#include "process_table.h"
#include "sandbox_folders.h"
#include "shell/bridge.h"
#include "common/page_bridge.h"
#include "shell/profile.h"
#include "support/uuid.h"

namespace qm::gui_test {
namespace {

using shell::Reply;

// Answers every admitted message with what it received, and counts them (leaving out the
// subscriptions and host calls that the shell page makes by itself when it starts). The native
// bridge calls a plain function, so the count belongs to the test, one echo at a time.
struct EchoRouter {
  static inline std::atomic<int> count{0};
  EchoRouter() { count = 0; }
  static void receive(void*, const char* page_url, const char* body_json, qm_reply_handle* handle) {
    const std::string_view body = body_json;
    if (body.find("\"command\":\"host_") == std::string_view::npos) ++count;
    json::Object o;
    o["url"] = json::String(page_url);
    o["body"] = *json::read(body);
    Reply(handle).finish(json::Value(std::move(o)));
  }
  static shell::Wiring wiring() {
    shell::Wiring wiring;
    wiring.page_request = receive;
    return wiring;
  }
};

TEST_F(GuiShell, ShowsTheAppPageFromTheEmbeddedSchemeWithAPrivateProfile) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(eval("return location.href"), "\"vremo://localhost/vremo.html\"");
  EXPECT_EQ(eval("return document.title"), "\"Quillmere Desktop\"");
  const std::string profile = home_ + "/share/" + kBundle;
  struct stat st {};
  ASSERT_EQ(::stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto store = uuid_text(profile::webview_store_identifier(profile, kBundle));
  EXPECT_TRUE(std::filesystem::is_directory(profile + "/webview/" + store));
}

std::string namespace_of(const std::string& pid, const char* kind) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + pid + "/ns/" + kind, error).string();
}

TEST_F(GuiShell, TheShellPageRunsInASandboxedWebProcess) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(eval("return location.href"), "\"vremo://localhost/vremo.html\"");
  // The sandbox gives each web process a mount and a process namespace of its own.
  const auto web_processes = descendants_named("WebKitWebProces");
  ASSERT_FALSE(web_processes.empty());
  for (const std::string& pid : web_processes) {
    EXPECT_NE(namespace_of(pid, "mnt"), namespace_of("self", "mnt")) << "web process " << pid;
    EXPECT_NE(namespace_of(pid, "pid"), namespace_of("self", "pid")) << "web process " << pid;
    EXPECT_FALSE(namespace_of(pid, "mnt").empty()) << "web process " << pid;
  }
}

// A second webview in the main window, on the app's page, once that page has loaded.
std::shared_ptr<shell::Webview> other_webview(GuiShell& test) {
  shell::WebviewSpec wanted;
  wanted.label = "other";
  wanted.url = std::string(app_url::kPage);
  wanted.bounds = qm_rect{0, 0, 200, 200};
  auto other =
      test.app_->create_webview(*test.app_->window(shell::kMainWindowLabel), wanted, shell::WebviewHooks{});
  EXPECT_TRUE(other.has_value()) << other.error();
  if (!other) return nullptr;
  test.eval_until(**other, "return location.href + ' ' + document.readyState",
                  "\"vremo://localhost/vremo.html complete\"");
  return *other;
}

TEST_F(GuiShell, AClosedWebviewsSandboxFoldersGoOnceItsProcessesHaveEnded) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(eval("return location.href"), "\"vremo://localhost/vremo.html\"");
  const std::set<std::string> shell = own_sandbox_folders();
  ASSERT_FALSE(shell.empty());
  const auto other = other_webview(*this);
  ASSERT_NE(other, nullptr);
  std::set<std::string> others;
  for (const std::string& name : own_sandbox_folders()) {
    if (!shell.contains(name)) others.insert(name);
  }
  ASSERT_FALSE(others.empty());

  qm_webview_destroy(other->id());
  const auto left = [&] {
    std::set<std::string> still;
    for (const std::string& name : own_sandbox_folders()) {
      if (others.contains(name)) still.insert(name);
    }
    return still;
  };
  EXPECT_TRUE(wait([&] { return left().empty(); })) << left().size() << " of " << others.size() << " left";
  // The shell page's sandboxes still run: their folders stay.
  EXPECT_EQ(own_sandbox_folders(), shell);
}

TEST_F(GuiShell, APageRequestIsAnsweredNatively) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(eval(post_script(R"({command: "host_subscribe", channel: "desktop:state-changed"})")), R"({"ok":null})");
  EXPECT_EQ(eval(post_script(R"({command: "host_invoke", channel: "no-such:channel"})")),
            R"({"error":"This Desktop operation is not available to the shell."})");
}

TEST_F(GuiShell, TheRouterGetsThePageUrlAndTheBodyAndItsAnswerReachesThePage) {
  EchoRouter echo;
  ASSERT_NO_FATAL_FAILURE(start(echo.wiring()));
  // Compared as values: the order in which the page lists an object's keys is not the point.
  EXPECT_EQ(*json::read(eval(post_script(R"({command: "x", args: [1, "é/", null, {a: true}]})"))),
            *json::read(R"({"ok":{"body":{"args":[1,"é/",null,{"a":true}],"command":"x"},"url":"vremo://localhost/vremo.html"}})"));
  // Several at once come back to their own callers.
  EXPECT_EQ(eval("const p = w => window.webkit.messageHandlers.quillmereHost.postMessage({n: w});"
                 "const r = await Promise.all([1, 2, 3].map(p)); return r.map(x => x.body.n)"),
            "[1,2,3]");
}

TEST_F(GuiShell, RefusedRequestsGetTheirSentence) {
  EchoRouter echo;
  ASSERT_NO_FATAL_FAILURE(start(echo.wiring()));
  EXPECT_EQ(eval(post_script("[1, 2]")), R"({"error":"The Desktop request is invalid."})");
  EXPECT_EQ(eval(post_script("undefined")), R"({"error":"The Desktop request is invalid."})");
  EXPECT_EQ(eval(post_script("{a: 1n}")), R"({"error":"The Desktop request is invalid."})");
  // 262,144 bytes serialised pass; one more is refused, and a slash counts twice.
  const std::string pad = "'x'.repeat(262144 - '{\"command\":\"x\",\"pad\":\"\"}'.length)";
  EXPECT_EQ(eval("const r = await window.webkit.messageHandlers.quillmereHost.postMessage({command: 'x', pad: " + pad +
                 "}); return r.body.pad.length"),
            "262120");
  EXPECT_EQ(eval(post_script("{command: 'x', pad: " + pad + " + 'x'}")), R"({"error":"The Desktop request is too large."})");
  EXPECT_EQ(eval(post_script("{command: 'x', pad: " + pad + ".slice(1) + '/'}")),
            R"({"error":"The Desktop request is too large."})");
  EXPECT_EQ(echo.count, 1);
}

TEST_F(GuiShell, AnotherPageOfTheShellCannotUseTheBridge) {
  EchoRouter echo;
  ASSERT_NO_FATAL_FAILURE(start(echo.wiring()));
  eval("location.href = '/bridge-wait.html'");
  eval_until(*app_->webview("shell"), "return location.pathname + ' ' + document.readyState",
             "\"/bridge-wait.html complete\"");
  EXPECT_EQ(eval(post_script("{command: 'x'}")), R"({"error":"Only the main Desktop shell can use this operation."})");
  EXPECT_EQ(echo.count, 0);
}

TEST_F(GuiShell, ASubframeCannotReachTheBridge) {
  EchoRouter echo;
  ASSERT_NO_FATAL_FAILURE(start(echo.wiring()));
  // A same-origin app page and a srcdoc document in subframes: neither has the handler, and a
  // request event raised in them reaches nothing. The main frame's request afterwards is the only
  // one the router sees, and it would have come after the forged one.
  const std::string result = eval(R"JS(
    const load = (frame) => new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
    const same = document.createElement('iframe'); same.src = '/vremo.html';
    const inline = document.createElement('iframe'); inline.srcdoc = '<p>inline</p>';
    await load(same); await load(inline);
    const seen = [];
    for (const frame of [same, inline]) {
      const w = frame.contentWindow;
      seen.push(typeof w.webkit);
      w.document.dispatchEvent(new w.CustomEvent('quillmere-bridge:request', {detail: '1 {"command":"forged"}'}));
    }
    const answer = await window.webkit.messageHandlers.quillmereHost.postMessage({command: 'real'});
    return [seen, answer.body.command];
  )JS");
  EXPECT_EQ(result, R"([["undefined","undefined"],"real"])");
  EXPECT_EQ(echo.count, 1);
}

TEST_F(GuiShell, AnotherWebviewCannotReachTheBridge) {
  EchoRouter echo;
  ASSERT_NO_FATAL_FAILURE(start(echo.wiring()));
  const auto other = other_webview(*this);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(eval(*other, "return typeof window.webkit"), "\"undefined\"");
  eval(*other, "document.dispatchEvent(new CustomEvent('quillmere-bridge:request', {detail: '1 {\"command\":\"forged\"}'}))");
  EXPECT_EQ(*json::read(eval(post_script("{command: 'real'}"))),
            *json::read(R"({"ok":{"body":{"command":"real"},"url":"vremo://localhost/vremo.html"}})"));
  EXPECT_EQ(echo.count, 1);
}

TEST_F(GuiShell, ThePagePolicyReachesTheShellPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Inline scripts are refused by the header policy; frames of the page's own origin are admitted.
  EXPECT_EQ(eval(R"JS(
    const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';
    document.head.appendChild(s);
    return window.inlineRan === undefined;
  )JS"),
            "true");
  EXPECT_EQ(eval(R"JS(
    const f = document.createElement('iframe'); f.src = '/bridge-wait.html';
    await new Promise((resolve) => { f.onload = resolve; document.body.appendChild(f); });
    return f.contentDocument.title === 'Quillmere Desktop';
  )JS"),
            "true");
}


// A loopback HTTP server for editor plug-in pages: every request's path is recorded, and the first
// page navigates itself at once to the second, as a plug-in frame may try to.
class PluginServer {
 public:
  static constexpr const char* kFirst = "/quillmere-editor-plugin/0123456789abcdef0123456789abcdef0123456789abcdef";
  static constexpr const char* kSecond = "/quillmere-editor-plugin/fedcba9876543210fedcba9876543210fedcba9876543210";

  PluginServer() : service_(g_threaded_socket_service_new(4)) {
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr)) {
      port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(service_, "run", G_CALLBACK(&PluginServer::serve), this);
    g_socket_service_start(service_);
  }
  ~PluginServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  static gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer raw) {
    auto* self = static_cast<PluginServer*>(raw);
    GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    char* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
    std::string request = line ? line : "";
    g_free(line);
    for (char* header = nullptr; (header = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) != nullptr;) {
      const bool end = header[0] == '\0' || (header[0] == '\r' && header[1] == '\0');
      g_free(header);
      if (end) break;
    }
    const auto first = request.find(' ');
    const std::string path = request.substr(first + 1, request.find(' ', first + 1) - first - 1);
    {
      std::lock_guard lock(self->mutex_);
      self->paths_.push_back(path);
    }
    const std::string body = path == kFirst ? "<!doctype html><script>location.href = '" + std::string(kSecond) + "';</script>"
                                            : "<!doctype html><p>plug-in</p>";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), reply.data(), reply.size(),
                              nullptr, nullptr, nullptr);
    g_object_unref(in);
    return TRUE;
  }

  GSocketService* service_;
  guint16 port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Records the target of every navigation decision asked of any webview, before any handler decides.
class NavigationDecisions {
 public:
  NavigationDecisions()
      : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
        hook_(g_signal_add_emission_hook(signal_, 0, &NavigationDecisions::seen, this, nullptr)) {}
  ~NavigationDecisions() { g_signal_remove_emission_hook(signal_, hook_); }
  bool asked_for(std::string_view url) const { return std::ranges::find(urls_, url) != urls_.end(); }

 private:
  static gboolean seen(GSignalInvocationHint*, guint, const GValue* values, gpointer raw) {
    auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&values[1]));
    if (static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2])) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      static_cast<NavigationDecisions*>(raw)->urls_.emplace_back(uri ? uri : "");
    }
    return TRUE;
  }
  guint signal_;
  gulong hook_;
  std::vector<std::string> urls_;
};

TEST_F(GuiShell, APlugInFrameThatCouldNavigateItselfIsNeverLoaded) {
  // The platform cannot tell which frame starts a navigation to a plug-in page: the page's own
  // plug-in frame and a plug-in frame navigating itself to another plug-in page look the same, so
  // both are refused and no plug-in page is ever asked for.
  PluginServer server;
  ASSERT_NO_FATAL_FAILURE(start());
  NavigationDecisions decisions;
  const std::string first = server.origin() + PluginServer::kFirst;
  eval("const frame = document.createElement('iframe'); frame.src = '" + first +
       "'; document.body.appendChild(frame); return 0");
  // The decision is taken in the same emission that the hook sees.
  pump_until([&] { return decisions.asked_for(first); });
  // An image asked for afterwards shows that the server answers; a plug-in page let through would
  // have been asked for before it.
  eval("await new Promise((resolve) => { const i = new Image(); i.onload = i.onerror = resolve; i.src = '" +
       server.origin() + "/after'; }); return 0");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/after"});
}
}  // namespace
}  // namespace qm::gui_test
