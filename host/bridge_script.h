#pragma once
// The script injected at document start into the wallet's page.
namespace taloxen::host {

// Defines window.__TALOXEN_INTERNALS__ (its presence tells the page it runs
// inside the host; dispatch(name, payload) delivers host events) and
// window.__TALOXEN__ = { invoke(command, args) -> Promise,
// listen(eventName, handler) -> unlisten }.
//
// invoke posts JSON.stringify({command, args}) to the "taloxen" message
// handler and resolves with the JSON-decoded answer; a failed command rejects
// with a plain string. An argument JSON.stringify cannot serialise rejects at
// once. A listener is called with { event, payload }.
inline constexpr const char* BRIDGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.__TALOXEN_INTERNALS__) return;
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
      message = JSON.stringify({ command: command, args: args === undefined ? {} : args });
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

}  // namespace taloxen::host
