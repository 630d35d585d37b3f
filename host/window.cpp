#include "host/window.h"

#include <unistd.h>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <stdexcept>

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <webkit2/webkit2.h>

#include "core/bridge/command_registry.h"
#include "core/bridge/events.h"
#include "core/common/app_paths.h"
#include "core/common/errors.h"
#include "core/common/version.h"
#include "core/crypto/random.h"
#include "core/custody/auto_lock.h"
#include "core/dapp/walletconnect.h"
#include "core/wallet/notifications.h"
#include "core/wallet/settings_commands.h"
#include "host/bridge_script.h"
#include "host/dispatcher.h"
#include "host/embedded_files.h"
#include "host/host_commands.h"
#include "host/instance_lock.h"
#include "host/json_wire.h"
#include "host/page_zoom.h"
#include "host/startup_probe.h"
#include "host/wallet_link_inbox.h"

namespace taloxen::host {

namespace {

// The page's policy, with the configured WalletConnect relay's origin when
// the build carries a project id.
std::string pageContentSecurityPolicy() {
  dapp::WalletConnectConfig config = dapp::walletConnectConfig();
  std::optional<std::string> relay;
  if (config.projectId && !config.relayOrigin.empty()) relay = config.relayOrigin;
  return contentSecurityPolicy(relay);
}

constexpr int kWidth = 420;
constexpr int kHeight = 860;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 640;

struct WindowState {
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;  // weak: cleared when the view is destroyed
  std::unique_ptr<CommandDispatcher> dispatcher;
  std::string failure;
  std::string lastActivity = "active";  // what the page was last told
  std::string bridgeKey;                // known only to the top frame's bridge script
  gint64 lastInputReport = 0;           // g_get_monotonic_time() of the last input report
  std::deque<gint64> pageReloads;       // when the page was last reloaded after a crash
  bool reloading = false;               // a reload after a crash has not finished yet
  common::Subscription wipeStep;        // clears the web view's data in the wipe
  double userZoom = 1.0;                // Ctrl+plus / Ctrl+minus
};

// Runs `work` on the main thread from any thread. g_idle_add always defers to
// the main loop (g_main_context_invoke could run it on the caller's thread).
void onMainThread(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Starts `begin` on the main thread and waits on the calling worker thread for
// the answer `begin` hands to its `done` (once, usually from a GTK callback):
// at most `limit` when given, after which the user is told `late` (an answer
// that still comes is dropped). The main thread waiting for itself would
// never return, so that is refused.
template <class T>
T awaitMainThread(std::function<void(std::function<void(T)> done)> begin,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt,
                  const char* late = "") {
  if (g_main_context_is_owner(g_main_context_default())) {
    throw std::logic_error("the main thread cannot wait for its own work");
  }
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  onMainThread([begin = std::move(begin), promise] {
    begin([promise](T answer) { promise->set_value(std::move(answer)); });
  });
  if (limit && result.wait_for(*limit) != std::future_status::ready) {
    throw common::UserError(late);
  }
  return result.get();
}

// `done` on the heap for a GTK callback's user data; the callback takes it
// back with takeDone, which frees it.
template <class T>
gpointer holdDone(std::function<void(T)> done) {
  return new std::function<void(T)>(std::move(done));
}
template <class T>
std::function<void(T)> takeDone(gpointer data) {
  std::unique_ptr<std::function<void(T)>> held(static_cast<std::function<void(T)>*>(data));
  return std::move(*held);
}

// ---- the taloxen:// scheme -------------------------------------------------

void finishWithStatus(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void servePage(WebKitURISchemeRequest* request, gpointer) {
  if (!isPageOrigin(webkit_uri_scheme_request_get_uri(request))) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::optional<PageFile> file;
  try {
    file = EmbeddedPage::instance().load(path ? path : "/");
  } catch (const std::exception& e) {
    std::cerr << "taloxen: " << e.what() << "\n";
  }
  g_free(path);
  if (!file) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  auto* content = new std::string(std::move(file->content));
  GBytes* bytes = g_bytes_new_with_free_func(
      content->data(), content->size(),
      [](gpointer data) { delete static_cast<std::string*>(data); }, content);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string mime(file->mimeType);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  static const std::string policy = pageContentSecurityPolicy();
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the command bridge ----------------------------------------------------

// Only with --automation: adds an entry to the page's test record.
void recordForTests(WindowState* state, const char* kind, const std::string& value) {
  if (!state->options.automation || !state->view) return;
  std::string script = "window.__TALOXEN_TEST_LOG__ && window.__TALOXEN_TEST_LOG__.push({kind:" +
                       dumpWireJson(common::Json(kind)) +
                       ",value:" + dumpWireJson(common::Json(value)) + "});";
  webkit_web_view_evaluate_javascript(state->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

bool hasBridgeKey(const common::Json& request, const std::string& key) {
  auto it = request.find("key");
  if (it == request.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  return given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

void refuseBridgeMessage(WindowState* state, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_return_error_message(
      reply, "commands are only available to the wallet's own page");
  recordForTests(state, "host", "refused a bridge message");
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void answer(PendingReply* pending, const CommandOutcome& outcome) {
  if (outcome.ok) {
    std::string text = dumpWireJson(outcome.result);
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, outcome.error.c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Only the wallet's own page may call commands. The view never leaves the
  // origin (see onDecidePolicy) and frames are refused by the policy. The
  // handler is still reachable from any frame and WebKitGTK does not name the
  // sender, so a message must also carry the key that only the top frame's
  // bridge script holds.
  if (!state->view || !isPageOrigin(webkit_web_view_get_uri(state->view))) {
    refuseBridgeMessage(state, reply);
    return TRUE;
  }
  std::string name;
  common::Json args;
  try {
    if (!jsc_value_is_string(value)) throw std::runtime_error("expected a JSON text");
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    if (text) OPENSSL_cleanse(text, message.size());
    g_free(text);
    // The message may carry a passcode: every copy of it is wiped once the
    // arguments are out (the dispatcher wipes those after the command).
    common::Json request;
    try {
      request = parseWireJson(message);
    } catch (...) {
      bridge::wipeText(message);
      throw;
    }
    bridge::wipeText(message);
    if (!request.is_object() || !hasBridgeKey(request, state->bridgeKey)) {
      bridge::wipeArguments(request);
      refuseBridgeMessage(state, reply);
      return TRUE;
    }
    if (!request.contains("command") || !request["command"].is_string()) {
      bridge::wipeArguments(request);
      throw std::runtime_error("expected {command, args}");
    }
    name = request["command"].get<std::string>();
    if (auto it = request.find("args"); it != request.end()) args = std::move(*it);
    if (args.is_null()) args = common::Json::object();
    bridge::wipeArguments(request);
  } catch (const std::exception& e) {
    std::string error = std::string("invalid bridge message: ") + e.what();
    webkit_script_message_reply_return_error_message(reply, error.c_str());
    return TRUE;
  }
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  state->dispatcher->submit(std::move(name), std::move(args), [pending](CommandOutcome outcome) {
    onMainThread([pending, outcome = std::move(outcome)] { answer(pending, outcome); });
  });
  return TRUE;
}

// Host events reach the page as window.__TALOXEN_INTERNALS__.dispatch(name, payload).
void forwardEvent(WindowState* state, const std::string& name, const common::Json& payload) {
  std::string script = "window.__TALOXEN_INTERNALS__ && window.__TALOXEN_INTERNALS__.dispatch(" +
                       dumpWireJson(common::Json(name)) + "," + dumpWireJson(payload) + ");";
  onMainThread([state, script = std::move(script)] {
    if (!state->view) return;
    webkit_web_view_evaluate_javascript(state->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

// ---- window activity ---------------------------------------------------------

// A WebKitGTK page stays "visible" while its window is merely covered or
// unfocused, so the page cannot see that the user has gone. The host reports
// what the window manager tells it: minimised, hidden or unfocused is
// "background", focused again is "active". The page's auto-lock follows both.
inline constexpr const char* WINDOW_ACTIVITY_EVENT = "window-activity";

void reportActivity(WindowState* state, const char* activity) {
  if (state->lastActivity == activity) return;
  state->lastActivity = activity;
  // The core's timer first, so the page never hears of a change the timer missed.
  if (state->lastActivity == "active") {
    custody::reportWindowActive();
    wallet::notificationsWindowActive();
  } else {
    custody::reportWindowBackground();
  }
  forwardEvent(state, WINDOW_ACTIVITY_EVENT, common::Json{{"state", activity}});
}

// Keys, buttons, scrolling, touch and pointer movement in the window restart
// the core's idle countdown. Reports are thinned to one a second: the timeout
// counts in minutes.
constexpr gint64 kInputReportInterval = G_USEC_PER_SEC;

gboolean onWindowInput(GtkWidget*, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
      break;
    default:
      return FALSE;
  }
  auto* state = static_cast<WindowState*>(data);
  gint64 now = g_get_monotonic_time();
  if (state->lastInputReport != 0 && now - state->lastInputReport < kInputReportInterval) {
    return FALSE;
  }
  state->lastInputReport = now;
  custody::reportUserInput();
  return FALSE;
}

// ---- page zoom -----------------------------------------------------------------

// The web view already draws the page at the desktop's text scaling (GTK's
// font resolution); the user's zoom multiplies it.
void applyZoom(WindowState* state) {
  if (!state->view) return;
  webkit_web_view_set_zoom_level(state->view, state->userZoom);
  char shown[32];
  g_snprintf(shown, sizeof shown, "%.2f", state->userZoom);
  recordForTests(state, "host", std::string("the page zoom is ") + shown);
}

// Ctrl+plus (or Ctrl+=), Ctrl+minus and Ctrl+0, as in a browser; the page
// never sees these keys.
gboolean onZoomKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  // Shift may be held: on many layouts "+" needs it.
  if ((modifiers & ~static_cast<guint>(GDK_SHIFT_MASK)) != GDK_CONTROL_MASK) return FALSE;
  int direction = 0;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      direction = +1;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      direction = -1;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      direction = 0;
      break;
    default:
      return FALSE;
  }
  auto* state = static_cast<WindowState*>(data);
  state->userZoom = zoomStep(state->userZoom, direction);
  applyZoom(state);
  return TRUE;
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  reportActivity(static_cast<WindowState*>(data), "active");
  return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  reportActivity(static_cast<WindowState*>(data), "background");
  return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  constexpr auto away = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;
  if (event->new_window_state & away) {
    reportActivity(state, "background");
  } else if ((event->changed_mask & away) && (event->new_window_state & GDK_WINDOW_STATE_FOCUSED)) {
    reportActivity(state, "active");
  }
  return FALSE;
}

void onWindowHide(GtkWidget*, gpointer data) {
  reportActivity(static_cast<WindowState*>(data), "background");
}

// ---- navigation ------------------------------------------------------------

void openOutside(WindowState* state, const char* uri) {
  if (!uri || !isExternalWebUrl(uri)) return;
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(state->window, uri, GDK_CURRENT_TIME, &error)) {
    std::cerr << "taloxen: couldn't open " << uri << ": " << (error ? error->message : "") << "\n";
    g_clear_error(&error);
  }
}

// The view never leaves our origin: web links open in the system's browser,
// everything else is refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isPageOrigin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  openOutside(state, uri);
  webkit_policy_decision_ignore(decision);
  recordForTests(state, "host", std::string("refused navigation to ") + (uri ? uri : ""));
  return TRUE;
}

// window.close() from automation or the page closes the wallet like the
// window manager's close button.
void onViewClose(WebKitWebView*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->window) gtk_window_close(state->window);
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
  return static_cast<WindowState*>(data)->options.debug ? FALSE : TRUE;
}

// ---- automation (tests) ----------------------------------------------------

WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession*, gpointer data) {
  return static_cast<WindowState*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, common::PRODUCT_NAME);
  webkit_application_info_set_version(info, TALOXEN_VERSION_MAJOR, TALOXEN_VERSION_MINOR,
                                      TALOXEN_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), data);
}

// ---- a page whose web process ended -----------------------------------------

// Reloads allowed within kReloadWindow before the wallet gives up on the page.
constexpr std::size_t kMaxPageReloads = 3;
constexpr gint64 kReloadWindow = 60 * G_USEC_PER_SEC;

void giveUpOnPage(WindowState* state) {
  GtkWidget* dialog = gtk_message_dialog_new(
      state->window, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
      "The wallet's page stopped working several times in a row. Taloxen Wallet will close; "
      "open it again. Your accounts and keys are safe.");
  gtk_window_set_title(GTK_WINDOW(dialog), common::PRODUCT_NAME);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                     gtk_widget_destroy(GTK_WIDGET(self));
                     auto* state = static_cast<WindowState*>(data);
                     if (state->window) gtk_window_close(state->window);
                   }),
                   state);
  gtk_widget_show(dialog);
}

// Says when a page reloaded after a crash is back (the log is how a user or
// a test outside the page can tell).
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !state->reloading) return;
  state->reloading = false;
  const char* uri = webkit_web_view_get_uri(view);
  std::cerr << "taloxen: the page is back at " << (uri ? uri : "") << "\n";
}

// Locks every slot through the dispatcher (the lock may wait for work that
// holds the wallet; the main thread must not), then runs `then` on the main
// thread.
void lockWalletThen(WindowState* state, std::function<void()> then) {
  state->dispatcher->submit(
      "lock_wallet_profile", common::Json::object(),
      [then = std::move(then)](CommandOutcome outcome) {
        if (outcome.ok) {
          std::cerr << "taloxen: wallet locked after the page ended\n";
        } else {
          std::cerr << "taloxen: lock after the page ended failed: " << outcome.error << "\n";
        }
        onMainThread(then);
      });
}

// A crashed or killed web process leaves a blank view, and the page's state
// is gone with it. The wallet locks (the page asks for the passcode again, as
// after any lock) and then loads the page again on the route it showed. A
// page that keeps dying is not reloaded in a loop.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed";
  const gint64 now = g_get_monotonic_time();
  auto& reloads = state->pageReloads;
  while (!reloads.empty() && now - reloads.front() > kReloadWindow) reloads.pop_front();
  if (reloads.size() >= kMaxPageReloads) {
    std::cerr << "taloxen: the page's web process ended (" << why << ") " << reloads.size() + 1
              << " times within a minute; not reloading it again\n";
    lockWalletThen(state, [] {});
    giveUpOnPage(state);
    return;
  }
  reloads.push_back(now);
  const char* shown = webkit_web_view_get_uri(view);
  std::string uri = shown && isPageOrigin(shown) ? shown : START_URL;
  std::cerr << "taloxen: the page's web process ended (" << why
            << "); locking the wallet and reloading " << uri << "\n";
  state->reloading = true;
  lockWalletThen(state, [state, uri] {
    if (state->view) webkit_web_view_load_uri(state->view, uri.c_str());
  });
}

// Before the main loop runs: a plain modal message, so a user who launched
// the wallet from a menu sees why nothing opened.
void showStartupError(const char* message) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message);
  gtk_window_set_title(GTK_WINDOW(dialog), common::PRODUCT_NAME);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// ---- the wipe ----------------------------------------------------------------

constexpr const char* kWebDataNotCleared =
    "The app's web data could not be deleted. Try the wipe again.";

// The wipe's last step: what the web view kept of the wallet's screens (its
// storage, caches and cookies, on disk under the data and cache folders) goes
// with the stores. The clearing runs on the main thread; the wipe's worker
// waits for it, so the wipe is reported done only once it is.
void clearWebViewData(WindowState* state) {
  // Empty when cleared, else why not.
  std::string failure = awaitMainThread<std::string>(
      [state](std::function<void(std::string)> done) {
        if (!state->view) {
          done("the web view is gone");
          return;
        }
        auto onCleared = +[](GObject* source, GAsyncResult* outcome, gpointer data) {
          GError* error = nullptr;
          gboolean cleared = webkit_website_data_manager_clear_finish(
              WEBKIT_WEBSITE_DATA_MANAGER(source), outcome, &error);
          std::string why = cleared ? "" : (error ? error->message : "no reason given");
          g_clear_error(&error);
          takeDone<std::string>(data)(why);
        };
        // A timespan of 0 clears everything, however old.
        webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(state->view),
                                          WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, onCleared,
                                          holdDone(std::move(done)));
      },
      std::chrono::seconds(20), kWebDataNotCleared);
  if (!failure.empty()) {
    std::cerr << "taloxen: the web view's data could not be cleared: " << failure << "\n";
    throw common::UserError(kWebDataNotCleared);
  }
  recordForTests(state, "host", "the web view's data was cleared for the wipe");
}

// ---- building the window ---------------------------------------------------

WebKitWebContext* buildContext(WindowState* state) {
  std::filesystem::path data = common::appDataDirectory() / "webview";
  std::filesystem::path cache =
      std::filesystem::path(g_get_user_cache_dir()) / common::APP_IDENTIFIER / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!context) throw std::runtime_error("the web context could not be created");

  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, servePage, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);

  if (state->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), state);
  }
  return context;
}

void addTopFrameScript(WebKitUserContentManager* manager, const char* source) {
  const char* allow[] = {"taloxen://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

WebKitUserContentManager* buildContentManager(WindowState* state) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  state->bridgeKey = common::toHex(crypto::secureRandomBytes(16));
  addTopFrameScript(manager, bridgeScript(state->bridgeKey).c_str());
  // After the bridge, so the record can listen to host events.
  if (state->options.automation) addTopFrameScript(manager, AUTOMATION_LOG_SCRIPT);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, "taloxen",
                                                                              nullptr)) {
    g_object_unref(manager);
    throw std::runtime_error("the command bridge could not be registered");
  }
  g_signal_connect(manager, "script-message-with-reply-received::taloxen",
                   G_CALLBACK(onScriptMessage), state);
  installStartupProbe(manager);
  return manager;
}

void buildWindow(GtkApplication* app, WindowState* state) {
  WebKitWebContext* context = buildContext(state);
  WebKitUserContentManager* content = buildContentManager(state);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", state->options.debug ? TRUE : FALSE,
      "javascript-can-access-clipboard", TRUE,  // only our origin ever loads
      "enable-write-console-messages-to-stdout", state->options.debug ? TRUE : FALSE, nullptr);
  // Without a GPU (WebKit then composites through Mesa's software GL) the
  // accelerated path costs the window ~1.2 s of CPU and ~70 MB at start;
  // the wallet's page has nothing that needs compositing. Sessions driven by
  // WebDriver keep WebKit's default (without compositing its screenshot of a
  // page that has stopped changing never returns) unless they ask for the
  // users' rendering and take their pictures through X.
  if (!state->options.automation || state->options.usersRendering) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  applyWebViewExperiment(settings, context);

  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", state->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (!view) throw std::runtime_error("the web view could not be created");
  state->view = WEBKIT_WEB_VIEW(view);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state->view));

  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), state);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), state);
  g_signal_connect(view, "close", G_CALLBACK(onViewClose), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), state);

  GtkWidget* window = gtk_application_window_new(app);
  state->window = GTK_WINDOW(window);
  gtk_window_set_title(state->window, common::PRODUCT_NAME);
  gtk_window_set_default_size(state->window, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(state->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(state->window, TRUE);
  gtk_window_set_decorated(state->window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), state);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), state);
  g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), state);
  g_signal_connect(window, "hide", G_CALLBACK(onWindowHide), state);
  // Key events reach the window first; pointer events reach the view, which
  // keeps the ones it handles from the window.
  g_signal_connect(window, "event", G_CALLBACK(onWindowInput), state);
  g_signal_connect(view, "event", G_CALLBACK(onWindowInput), state);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onZoomKey), state);
  custody::startWalletAutoLock(state->options.autoLockMinute);
  // New on-chain facts become desktop notifications while the wallet runs.
  wallet::startNotificationPolling(state->options.notificationPollInterval);
  state->wipeStep = wallet::addWipeStep([state] { clearWebViewData(state); });

  webkit_web_view_load_uri(state->view, START_URL);
  gtk_widget_show_all(window);
  gtk_window_present(state->window);
}

void onActivate(GtkApplication* app, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->window) {
    gtk_window_present(state->window);
    return;
  }
  try {
    buildWindow(app, state);
  } catch (const std::exception& e) {
    state->failure = e.what();
    g_application_quit(G_APPLICATION(app));
  }
}

// ---- links from outside -------------------------------------------------------

// The application action a second launch activates on the running wallet to
// hand over its link.
constexpr const char* kOpenLinkAction = "open-link";

// A link from a second launch: it waits in the inbox, the window comes to the
// front and the page is told to take it (a page still loading takes it when
// it starts).
void onOpenLink(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  offerWalletLink(g_variant_get_string(parameter, nullptr));
  if (state->window) gtk_window_present(state->window);
  recordForTests(state, "host", "a link arrived from a second launch");
  forwardEvent(state, WALLET_LINK_EVENT, common::Json::object());
}

void addOpenLinkAction(GtkApplication* app, WindowState* state) {
  GSimpleAction* action = g_simple_action_new(kOpenLinkAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(onOpenLink), state);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
}

// ---- the file dialogs ------------------------------------------------------

// Shows the chooser `build` makes (on the main thread, parented to the active
// window) and waits on the calling worker thread for the user: the chosen
// file's URI, or nothing when cancelled.
std::optional<std::string> chooseOnMainThread(
    std::function<GtkFileChooserNative*(GtkWindow*)> build) {
  using Location = std::optional<std::string>;
  return awaitMainThread<Location>([build = std::move(build)](std::function<void(Location)> done) {
    GtkWindow* parent = nullptr;
    if (GApplication* app = g_application_get_default()) {
      parent = gtk_application_get_active_window(GTK_APPLICATION(app));
    }
    GtkFileChooserNative* dialog = build(parent);
    auto onResponse = +[](GtkNativeDialog* native, gint response, gpointer data) {
      Location location;
      if (response == GTK_RESPONSE_ACCEPT) {
        gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(native));
        if (uri) location = uri;
        g_free(uri);
      }
      takeDone<Location>(data)(std::move(location));
      g_object_unref(native);
    };
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), holdDone(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

// Offers "JSON" (*.json), and with `all` also "All files".
void addJsonFilter(GtkFileChooser* chooser, bool all) {
  GtkFileFilter* json = gtk_file_filter_new();
  gtk_file_filter_set_name(json, "JSON");
  gtk_file_filter_add_pattern(json, "*.json");
  gtk_file_chooser_add_filter(chooser, json);  // takes the floating reference
  if (!all) return;
  GtkFileFilter* any = gtk_file_filter_new();
  gtk_file_filter_set_name(any, "All files");
  gtk_file_filter_add_pattern(any, "*");
  gtk_file_chooser_add_filter(chooser, any);
}

class WindowSaveDialog final : public SaveDialog {
 public:
  std::optional<std::string> chooseLocation(const SaveDialogRequest& request) override {
    return chooseOnMainThread([request](GtkWindow* parent) {
      const char* title = request.title.empty() ? nullptr : request.title.c_str();
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      // Start where people keep documents, not in the process's working
      // directory (wherever the wallet happened to be launched from).
      gtk_file_chooser_set_current_folder(
          chooser, saveDialogStartFolder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS),
                                         g_get_home_dir())
                       .c_str());
      gtk_file_chooser_set_current_name(chooser, request.suggestedName.c_str());
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (request.jsonFilter) addJsonFilter(chooser, false);
      return dialog;
    });
  }
};

// ---- the clipboard -------------------------------------------------------------

// How long a Paste waits for the clipboard's owner (another program, which
// may be hung) before saying it did not answer.
constexpr auto CLIPBOARD_WAIT = std::chrono::seconds(2);

class WindowClipboardReader final : public ClipboardReader {
 public:
  std::optional<std::string> readText() override {
    using Text = std::optional<std::string>;
    return awaitMainThread<Text>(
        [](std::function<void(Text)> done) {
          auto onText = +[](GtkClipboard*, const gchar* text, gpointer data) {
            Text answer;
            // One byte past the limit is enough for the caller to refuse it.
            if (text) answer = std::string(text, ::strnlen(text, CLIPBOARD_TEXT_LIMIT + 1));
            takeDone<Text>(data)(std::move(answer));
          };
          gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), onText,
                                     holdDone(std::move(done)));
        },
        CLIPBOARD_WAIT, "The clipboard did not answer.");
  }
};

class WindowOpenDialog final : public OpenDialog {
 public:
  std::optional<std::string> chooseFile(const OpenDialogRequest& request) override {
    return chooseOnMainThread([request](GtkWindow* parent) {
      const char* title = request.title.empty() ? nullptr : request.title.c_str();
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      // Start in the home folder rather than "Recent", where typing searches
      // instead of naming a file.
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
      if (request.jsonFilter) addJsonFilter(chooser, true);
      return dialog;
    });
  }
};

}  // namespace

bool isPageOrigin(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ours = scheme && g_ascii_strcasecmp(scheme, PAGE_SCHEME) == 0 && host &&
              g_ascii_strcasecmp(host, PAGE_HOST) == 0 && g_uri_get_port(parsed) == -1 &&
              !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return ours;
}

std::shared_ptr<SaveDialog> makeWindowSaveDialog() {
  return std::make_shared<WindowSaveDialog>();
}

std::shared_ptr<OpenDialog> makeWindowOpenDialog() {
  return std::make_shared<WindowOpenDialog>();
}

std::shared_ptr<ClipboardReader> makeWindowClipboardReader() {
  return std::make_shared<WindowClipboardReader>();
}

int runWindow(int argc, char** argv, const WindowOptions& options,
              const std::shared_ptr<SaveDialog>&) {
  (void)argc;
  WindowState state;
  state.options = options;
  state.dispatcher = std::make_unique<CommandDispatcher>(bridge::commandRegistry());
  auto events =
      bridge::subscribeEvents([&state](const std::string& name, const common::Json& payload) {
        forwardEvent(&state, name, payload);
      });

  g_set_application_name(common::PRODUCT_NAME);
  // The installed hicolor icon (named like the application id).
  gtk_window_set_default_icon_name(common::APP_IDENTIFIER);
  const std::filesystem::path dataDirectory = common::appDataDirectory();
  GtkApplication* app =
      gtk_application_new(applicationIdFor(dataDirectory).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  addOpenLinkAction(app, &state);
  // A second launch hands its activation (or its link) to the running wallet,
  // which raises its window, and ends.
  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(app), nullptr, &error) &&
      g_application_get_is_remote(G_APPLICATION(app))) {
    if (options.link) {
      std::string link = walletLinkForTransfer(*options.link);
      g_action_group_activate_action(G_ACTION_GROUP(app), kOpenLinkAction,
                                     g_variant_new_string(link.c_str()));
    } else {
      g_application_activate(G_APPLICATION(app));
    }
    // The call is queued on the bus connection: send it before leaving.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(app);
    std::cerr << "taloxen_wallet_desktop: "
              << (options.link ? LINK_HANDED_OVER_MESSAGE : ALREADY_OPEN_MESSAGE) << "\n";
    return 0;
  }
  g_clear_error(&error);  // no session bus: the instance lock alone decides
  std::unique_ptr<InstanceLock> instance;
  try {
    instance = acquireInstanceLock(dataDirectory, InstanceRole::Window, std::chrono::seconds(10));
  } catch (const common::UserError& e) {
    g_object_unref(app);
    if (!options.automation) showStartupError(e.what());
    throw;
  }
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &state);
  // The page takes the link once it has started (and unlocked).
  if (options.link) offerWalletLink(*options.link);
  char* appArgv[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, appArgv);
  g_object_unref(app);
  custody::stopWalletAutoLock();
  wallet::stopNotificationPolling();
  state.wipeStep.reset();
  events.reset();

  // Commands still running (a secret-store prompt, an open save dialog) must
  // not keep a closed window's process alive.
  bool clean = state.dispatcher->shutdown(std::chrono::seconds(2));
  if (!state.failure.empty()) throw std::runtime_error(state.failure);
  if (!clean) {
    std::cout.flush();
    _exit(status);
  }
  return status;
}

}  // namespace taloxen::host
