/*
 * Measures when a chosen page element shows up, and lets environment variables override two web
 * view settings for benchmarks. The injected script polls the page and posts a word to the message
 * handler, which prints it on stdout and answers with null. Handler and script must be installed
 * before the page loads, because the script starts at document start.
 */
#include "host/startup_probe.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace taloxen::host {

namespace {

// The script below and the signal detail in installStartupProbe spell this name out again, so all
// three must change together.
constexpr const char* kHandler = "taloxenStartupProbe";

// Checks once per animation frame; a report goes out from the frame after
// the one that met the condition, i.e. once that frame was rendered.
constexpr const char* kProbeScript = R"JS((function (selector) {
  'use strict';
  if (window !== window.top) return;
  var post = function (what) {
    window.webkit.messageHandlers.taloxenStartupProbe.postMessage(what);
  };
  var animatedAround = function (element) {
    if (!document.getAnimations) return false;
    return document.getAnimations().some(function (a) {
      var target = a.effect && a.effect.target;
      return a.playState !== 'finished' && a.playState !== 'idle' && target &&
        target.contains && target.contains(element);
    });
  };
  var appeared = false;
  var tick = function () {
    var element = document.querySelector(selector);
    if (element && !appeared) {
      appeared = true;
      requestAnimationFrame(function () { post('appeared'); });
    }
    if (element && !animatedAround(element)) {
      requestAnimationFrame(function () { post('painted'); });
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}))JS";

gboolean onProbeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) {
  gchar* text = jsc_value_to_string(value);
  std::printf("startup-probe %s\n", text ? text : "");
  // Flushed at once: stdout to a pipe is block-buffered, and a reader timing the line would see it
  // late.
  std::fflush(stdout);
  g_free(text);
  // The page's postMessage returns a promise, and this null settles it.
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

// The selector as a JavaScript string literal (JSON string escaping).
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    // Unsigned, because a negative char would pass the < 0x20 test and be escaped.
    auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

}  // namespace

void installStartupProbe(WebKitUserContentManager* manager) {
  const char* selector = std::getenv("TALOXEN_STARTUP_PROBE");
  if (!selector || !*selector) return;
  // When registration fails, the script is left out too, as its posts would have no handler here.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler,
                                                                              nullptr)) {
    return;
  }
  g_signal_connect(manager, "script-message-with-reply-received::taloxenStartupProbe",
                   G_CALLBACK(onProbeMessage), nullptr);
  // kProbeScript is a function expression in parentheses, so for #app this yields (function
  // ...)("#app");
  std::string source = std::string(kProbeScript) + "(" + quoted(selector) + ");";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The window calls this after choosing its own acceleration policy and before creating the view,
// so a value given here wins. The two variables are independent; matching is exact, and an unset
// or unknown value such as "Never" changes nothing.
void applyWebViewExperiment(WebKitSettings* settings, WebKitWebContext* context) {
  if (const char* accel = std::getenv("TALOXEN_WEBVIEW_ACCEL")) {
    std::string policy(accel);
    if (policy == "never") {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    } else if (policy == "on-demand") {
      webkit_settings_set_hardware_acceleration_policy(
          settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
    } else if (policy == "always") {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    }
  }
  if (const char* cache = std::getenv("TALOXEN_WEBVIEW_CACHE")) {
    std::string model(cache);
    if (model == "viewer") {
      webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    } else if (model == "browser") {
      webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    } else if (model == "web") {
      webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    }
  }
}

}  // namespace taloxen::host
