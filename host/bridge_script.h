#pragma once
// The scripts injected at document start into the wallet's page.
#include <string>
#include <string_view>

namespace taloxen::host {

// Defines window.__TALOXEN_INTERNALS__ (its presence tells the page it runs
// inside the host; dispatch(name, payload) delivers host events) and
// window.__TALOXEN__ = { invoke(command, args) -> Promise,
// listen(eventName, handler) -> unlisten }.
//
// invoke posts JSON.stringify({key, command, args}) to the "taloxen" message
// handler and resolves with the JSON-decoded answer; a failed command rejects
// with a plain string. An argument JSON.stringify cannot serialise rejects at
// once. A listener is called with { event, payload }.
//
// The message handler exists in every frame of the view, and WebKitGTK does
// not tell the host which frame posted a message. The key (BRIDGE_KEY_MARK,
// replaced by a random value per window) lives only in this script's closure
// in the top frame, so the host can refuse anything posted around it.
inline constexpr std::string_view BRIDGE_KEY_MARK = "@BRIDGE_KEY@";
inline constexpr std::string_view BRIDGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.__TALOXEN_INTERNALS__ || window !== window.top) return;
  var key = '@BRIDGE_KEY@';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.taloxen;
  if (!channel) return;
  var listeners = new Map();

  function asText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function dispatch(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try {
        handler({ event: name, payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject('command name must be a string');
    var message;
    try {
      message = JSON.stringify({ key: key, command: command, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(asText(error));
    }
    var sent;
    try {
      sent = channel.postMessage(message);
    } catch (error) {
      return Promise.reject(asText(error));
    }
    return Promise.resolve(sent).then(
      function (answer) { return JSON.parse(answer); },
      function (error) { throw asText(error); });
  }

  function listen(eventName, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    var set = listeners.get(eventName);
    if (!set) {
      set = new Set();
      listeners.set(eventName, set);
    }
    set.add(handler);
    return function unlisten() {
      set.delete(handler);
    };
  }

  Object.defineProperty(window, '__TALOXEN_INTERNALS__', {
    value: Object.freeze({ dispatch: dispatch }),
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, '__TALOXEN__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";

// The bridge script with its key filled in.
inline std::string bridgeScript(std::string_view key) {
  std::string script(BRIDGE_SCRIPT);
  script.replace(script.find(BRIDGE_KEY_MARK), BRIDGE_KEY_MARK.size(), key);
  return script;
}

// Only with --automation: a record of what the page showed, for tests that
// must not race short-lived texts. window.__TALOXEN_TEST_LOG__ collects
// {kind, value} entries: "text" (the text of each element whose text appeared
// or changed), "path" (each route the page went to), "event" (host events
// that end or mark an absence) and "host" (what the host refused).
inline constexpr const char* AUTOMATION_LOG_SCRIPT = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__TALOXEN_TEST_LOG__) return;
  var log = [];
  var LIMIT = 20000;
  function record(kind, value) {
    var last = log[log.length - 1];
    if (last && last.kind === kind && last.value === value) return;
    if (log.length >= LIMIT) log.shift();
    log.push({ kind: kind, value: value });
  }
  Object.defineProperty(window, '__TALOXEN_TEST_LOG__', { value: log });

  function recordElementText(element) {
    if (!element || element.nodeType !== 1) return;
    var text = (element.textContent || '').trim();
    if (text && text.length <= 500) record('text', text);
  }
  function recordTree(node) {
    if (node.nodeType === 3) return recordElementText(node.parentElement);
    if (node.nodeType !== 1) return;
    var walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (var t = walker.nextNode(); t; t = walker.nextNode()) {
      if (t.data.trim()) recordElementText(t.parentElement);
    }
  }
  new MutationObserver(function (mutations) {
    mutations.forEach(function (m) {
      if (m.type === 'characterData') recordElementText(m.target.parentElement);
      else m.addedNodes.forEach(recordTree);
    });
  }).observe(document, { subtree: true, childList: true, characterData: true });

  function recordPath() { record('path', location.pathname + location.search); }
  ['pushState', 'replaceState'].forEach(function (name) {
    var original = history[name];
    history[name] = function () {
      var result = original.apply(this, arguments);
      recordPath();
      return result;
    };
  });
  window.addEventListener('popstate', recordPath);
  recordPath();

  var bridge = window.__TALOXEN__;
  if (bridge) {
    ['auto-lock', 'window-activity'].forEach(function (name) {
      bridge.listen(name, function (message) {
        record('event', name + ':' + JSON.stringify(message.payload));
      });
    });
  }
})();
)JS";

}  // namespace taloxen::host
