/*
 * Builds the bridge script as text: `wrap` puts a guard, one transport and the shared core into a
 * single function scope, where the transport's `send` and the core's `deliver` can call each
 * other. A page call goes through `invoke` to `send`, and the host's answer object settles the
 * promise by its "resolved" or "rejected" member. Events travel the other way, from the transport
 * to `deliver`, which looks up the callback by number and rethrows a callback's error in a later
 * task so that it does not reach the transport.
 */
#include "framework/bridge_script.h"

#include <nlohmann/json.hpp>

namespace qv::framework {
namespace {

// Shared part; `send(command, args)` (a promise of the host's answer object)
// comes from the transport, which may call `deliver(handler, message)`.
constexpr std::string_view kCore = R"JS(
  var callbacks = new Map();
  var nextCallback = 1;
  function deliver(handler, message) {
    var fn = callbacks.get(handler);
    if (typeof fn !== 'function') return;
    try { fn(message); } catch (error) { setTimeout(function () { throw error; }, 0); }
  }
  function invoke(command, args) {
    return send(String(command), args === undefined ? {} : args).then(function (answer) {
      if (answer !== null && typeof answer === 'object' && 'resolved' in answer) return answer.resolved;
      throw (answer !== null && typeof answer === 'object' && 'rejected' in answer) ? answer.rejected : 'invalid host answer';
    });
  }
  var host = Object.freeze({
    invoke: invoke,
    label: LABEL,
    platform: 'windows',
    registerCallback: function (fn) { var id = nextCallback++; callbacks.set(id, fn); return id; },
    unregisterCallback: function (id) { callbacks.delete(id); }
  });
  Object.defineProperty(window, '__QV_HOST__', { value: host, writable: false, configurable: false, enumerable: false });
)JS";

// Quotes the text as a JavaScript literal. Escaping to ASCII also covers U+2028 and U+2029, and
// malformed UTF-8 is replaced, since the default handler would throw.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string wrap(std::string_view label, std::string_view guard, std::string_view transport) {
  std::string core(kCore);
  // Replaces the first match only, so the placeholder's spelling must not appear earlier in the
  // core text. The literal brings its own quotes, which is why the placeholder has none.
  core.replace(core.find("LABEL"), 5, js_string(label));
  std::string out = "(function () {\n  'use strict';\n";
  // The global is defined as non-configurable, so a second run in the same window would throw at
  // the definition; it returns here before the transport is set up.
  out += "  if (Object.prototype.hasOwnProperty.call(window, '__QV_HOST__')) return;\n";
  out += guard;
  out += transport;
  out += core;
  out += "})();\n";
  return out;
}

}  // namespace

std::string webkit_bridge_script(std::string_view label) {
  std::string transport = R"JS(
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.HANDLER;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  function send(command, args) {
    var body;
    try { body = JSON.stringify({ command: command, args: args }); } catch (error) { return Promise.reject(String(error)); }
    return post(body).then(function (text) { return JSON.parse(text); });
  }
  Object.defineProperty(window, '__qv_deliver__', { value: function (handler, message) { deliver(handler, message); }, writable: false, configurable: false, enumerable: false });
)JS";
  transport.replace(transport.find("HANDLER"), 7, kWebKitMessageHandler);
  return wrap(label, "", transport);
}

std::string http_bridge_script(std::string_view label, std::string_view origin,
                               std::string_view secret) {
  // Stands ahead of the transport, so a document of another origin returns before the event stream
  // is opened or the host object is defined.
  std::string guard = "  if (location.origin !== " + js_string(origin) + ") return;\n";
  std::string transport = R"JS(
  var secret = SECRET;
  var nativeFetch = window.fetch.bind(window);
  function send(command, args) {
    var body;
    try { body = JSON.stringify({ command: command, args: args }); } catch (error) { return Promise.reject(String(error)); }
    return nativeFetch('/__qv/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-QV-Window-Secret': secret },
      body: body
    }).then(function (response) {
      if (!response.ok) throw 'bridge HTTP status ' + response.status;
      return response.json();
    });
  }
  var events = new EventSource('/__qv/events?secret=' + encodeURIComponent(secret));
  events.onmessage = function (e) {
    var m;
    try { m = JSON.parse(e.data); } catch (error) { return; }
    deliver(m.handler, m.message);
  };
)JS";
  // Filled in before `wrap` adds the label, so a label that happens to contain the placeholder's
  // text is left alone.
  transport.replace(transport.find("SECRET"), 6, js_string(secret));
  return wrap(label, guard, transport);
}

}  // namespace qv::framework
