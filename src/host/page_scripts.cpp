/*
 * Builds the JavaScript that carries calls and events between a page and the host. A page call is
 * stored in a pending map and sent as a __vl_call__ DOM event; the isolated script adds origin,
 * key and id, posts it to the message handler, and returns the answer as __vl_reply__, which
 * settles the promise stored under that id. Host events go the other way: event_dispatch_body
 * calls the dispatch function that the main world script defined. Both scripts have to be in place
 * before a call is made, since a call event without a listener is lost and its promise stays
 * pending.
 */
#include "host/page_scripts.hpp"

#include "common/json.hpp"

namespace velto::host {

namespace {

// Calls travel between the page's world and ours as DOM events on the window carrying a string:
// the message, whose first member is the call's id ({"id":"<id>","cmd":...}), one way, and
// "<id>\n<reply envelope>" the other. Neither world adds to a message or a reply on the way: a
// joined string would be copied whole when it is first read.
constexpr std::string_view kMainWorld = R"JS((function () {
  "use strict";
  const win = window;
  if (Object.getOwnPropertyDescriptor(win, "__VL_IPC__")) return;
  // Built-ins are captured now: page script may replace them later.
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const create = Object.create;
  const objectPrototype = Object.prototype;
  const hasOwn = Object.prototype.hasOwnProperty;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Str = String;
  const PromiseC = Promise;
  const MapC = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const CustomEventC = CustomEvent;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const ArrayBufferC = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const Uint8ArrayC = Uint8Array;
  const subarray = Uint8Array.prototype.subarray;
  const fromCharCode = String.fromCharCode;
  const encode = btoa;
  const consoleError = console.error;
  const then = Promise.prototype.then;
  const promiseAll = Promise.all;
  const setTimer = setTimeout;
  const clearTimer = clearTimeout;
  const MutationObserverC = MutationObserver;
  const observe = MutationObserver.prototype.observe;
  const doc = document;

  const pending = new MapC();
  let nextCall = 1;

  function onReply(e) {
    const d = e.detail;
    if (typeof d !== "string") return;
    const nl = apply(indexOf, d, ["\n"]);
    if (nl < 1) return;
    const id = apply(slice, d, [0, nl]);
    const call = apply(mapGet, pending, [id]);
    if (!call) return;
    apply(mapDelete, pending, [id]);
    let reply;
    try {
      reply = parse(apply(slice, d, [nl + 1]));
    } catch (err) {
      call.reject("invalid reply");
      return;
    }
    if (reply.ok === true) call.resolve(reply.value);
    else call.reject(Str(reply.error));
  }

  // document.open() drops the window's listeners while the window and its calls live on: the
  // listener is added again (a second add of the same one does nothing) before every call and
  // when the document's content is replaced.
  function arm() {
    apply(addEventListener, win, ["__vl_reply__", onReply]);
  }
  arm();
  try {
    apply(observe, new MutationObserverC(arm), [doc, { childList: true }]);
  } catch (err) {
    // calls still arm it
  }

  function base64(data) {
    const bytes = data instanceof ArrayBufferC
      ? new Uint8ArrayC(data)
      : new Uint8ArrayC(data.buffer, data.byteOffset, data.byteLength);
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return encode(text);
  }

  function invoke(cmd, args) {
    return new PromiseC(function (resolve, reject) {
      const id = Str(nextCall++);
      let body;
      try {
        const command = Str(cmd);
        const bytes = args instanceof ArrayBufferC || isView(args);
        const payload = bytes ? base64(args) : args === undefined ? {} : args;
        // A literal defines its members (no setter of the page's runs) and lets stringify take
        // its fast path; while Object.prototype has no toJSON it writes what an object without
        // a prototype writes, which is the form used otherwise.
        let message;
        if (apply(hasOwn, objectPrototype, ["toJSON"])) {
          message = create(null);
          message.id = id;
          message.cmd = command;
          if (bytes) message.bytes = payload;
          else message.args = payload;
        } else {
          message = bytes ? { id: id, cmd: command, bytes: payload }
                          : { id: id, cmd: command, args: payload };
        }
        body = stringify(message);
      } catch (err) {
        reject(Str(err && err.message));
        return;
      }
      const call = create(null);
      call.resolve = resolve;
      call.reject = reject;
      apply(mapSet, pending, [id, call]);
      arm();
      const init = create(null);
      init.detail = body;
      apply(dispatchEvent, win, [new CustomEventC("__vl_call__", init)]);
    });
  }

  // Event listeners of this document, by name, then by id.
  const listeners = new MapC();
  let nextListener = 1;

  // How long after it ran an event whose listeners' promises have not settled stops pacing.
  const holdMs = 5000;

  // The payload comes as JSON text: parsed here, a member named __proto__ stays a member.
  // Listeners that return a promise hold the event as unrun until it settles, so that a page
  // that works through its events later still paces what the host sends it; one that never
  // settles holds it for holdMs only. Settles with null: the listeners' values stay here.
  function dispatch(event, payloadJson) {
    const named = apply(mapGet, listeners, [Str(event)]);
    if (!named || typeof payloadJson !== "string") return null;
    let payload;
    try {
      payload = parse(payloadJson);
    } catch (err) {
      return null;
    }
    const later = [];
    apply(mapForEach, named, [function (handler, id) {
      const e = create(null);
      e.event = Str(event);
      e.id = id;
      e.payload = payload;
      try {
        const result = handler(e);
        if (result && typeof result.then === "function") later[later.length] = result;
      } catch (err) {
        apply(consoleError, console, [err]);
      }
    }]);
    if (!later.length) return null;
    return new PromiseC(function (resolve) {
      const timer = apply(setTimer, win, [resolve, holdMs, null]);
      apply(then, apply(promiseAll, PromiseC, [later]), [function () {
        apply(clearTimer, win, [timer]);
        resolve(null);
      }, function (err) {
        apply(clearTimer, win, [timer]);
        apply(consoleError, console, [err]);
        resolve(null);
      }]);
    });
  }

  function unlisten(event, id) {
    const named = apply(mapGet, listeners, [Str(event)]);
    if (named) apply(mapDelete, named, [id]);
    return invoke("host:event:unlisten", { event: Str(event), handler: id });
  }

  function listen(event, handler) {
    const name = Str(event);
    if (typeof handler !== "function") return PromiseC.reject("listen needs a function");
    const id = nextListener++;
    // Only once the host has taken it: a refused listener never sees an event.
    return apply(then, invoke("host:event:listen", { event: name, handler: id }), [function () {
      let named = apply(mapGet, listeners, [name]);
      if (!named) {
        named = new MapC();
        apply(mapSet, listeners, [name, named]);
      }
      apply(mapSet, named, [id, handler]);
      return function () { return unlisten(name, id); };
    }]);
  }

  function fixed(target, name, value) {
    defineProperty(target, name, { value: value, writable: false, enumerable: true, configurable: false });
  }

  fixed(win, "__VL_IPC__", freeze({ invoke: invoke, dispatch: dispatch }));
  if (GLOBAL_API) {
    fixed(win, "__VL_HOST__", freeze({
      core: freeze({ invoke: invoke }),
      event: freeze({
        listen: listen,
        unlisten: unlisten,
        emit: function (event, payload) {
          return invoke("host:event:emit", { event: Str(event), payload: payload === undefined ? null : payload });
        },
        emitTo: function (target, event, payload) {
          return invoke("host:event:emit_to", {
            target: Str(target), event: Str(event), payload: payload === undefined ? null : payload,
          });
        },
      }),
    }));
  }
})();
)JS";

// Runs in the host's own world, which page script cannot reach: the key and the message handler
// live only here, and the frame's origin is read from this world's own view of the document:
// once, as reading it costs more than the rest of a call's script here, and again when
// document.open() replaces the content (a document whose origin open() could change is open to
// the script of the one that changes it anyway).
constexpr std::string_view kIsolatedWorldScript = R"JS((function () {
  "use strict";
  const key = KEY;
  const handler = window.webkit.messageHandlers.__vl_invoke__;
  const top = window === window.top;
  let head;
  const readOrigin = function () { head = (top ? "T" : "F") + window.origin + "\n" + key + "\n"; };
  readOrigin();
  function onCall(e) {
    const d = e.detail;
    if (typeof d !== "string" || !d.startsWith('{"id":"')) return;
    const end = d.indexOf('"', 7);
    if (end < 8) return;
    const id = d.slice(7, end);
    if (id.indexOf("\n") >= 0) return;
    // A large message goes beside the rest, not joined to it (which would copy it); the host
    // answers "<id>\n<reply envelope>".
    const back = function (reply) {
      window.dispatchEvent(new CustomEvent("__vl_reply__", { detail: reply }));
    };
    handler.postMessage(d.length < 65536 ? head + id + "\n" + d : [head + id, d]).then(
      function (reply) { back(typeof reply === "string" ? reply : id + '\n{"ok":false,"error":"no reply"}'); },
      function (err) { back(id + "\n" + JSON.stringify({ ok: false, error: String(err && err.message || err) })); });
  }
  // Added again when document.open() has dropped it.
  const arm = function () { window.addEventListener("__vl_call__", onCall); };
  arm();
  new MutationObserver(function () {
    readOrigin();
    arm();
  }).observe(document, { childList: true });
})();
)JS";

// Fills a placeholder in a script template. The search is case sensitive and covers script
// comments and strings too, so the placeholder has to be the first place where its letters occur:
// KEY in capitals anywhere above "const key = KEY;" would take the replacement instead. When
// nothing is found the text stays as it is, and the script then fails at run time on an undefined
// name.
void replace_first(std::string& text, std::string_view what, std::string_view with) {
  // The inserted text is not searched again, so a value that happens to contain KEY itself goes in
  // whole.
  if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

// Gives the script for the page's own world. __VL_IPC__ is defined whatever the flag says, because
// event delivery needs its dispatch; the flag only adds __VL_HOST__. Run a second time in the same
// window, the script returns at once, so the pending calls and listeners of the first run stay in
// use.
std::string main_world_script(bool global_api) {
  std::string script(kMainWorld);
  // The flag becomes a JavaScript literal: with true the template's test reads "if (true)".
  replace_first(script, "GLOBAL_API", global_api ? "true" : "false");
  return script;
}

// The result holds the key in clear, so it must not reach the page's world. The script puts the
// key on a line of its own, after T (top frame) or F with the origin and before the call's id; a
// newline in the key would shift those lines. Messages under 65536 UTF-16 units are joined to that
// head in one string, longer ones are posted as an array of two strings, so the handler has to
// take both forms.
std::string isolated_world_script(std::string_view key) {
  std::string script(kIsolatedWorldScript);
  // JSON encoding supplies the quotes and escapes that make the key a string literal: Ab1 gives
  // const key = "Ab1"; while the bare characters would be read as a name.
  replace_first(script, "KEY", to_json_text(Json(std::string(key))));
  return script;
}

// Makes a function body, not a whole script: it starts with return, so it has to be run by a call
// that wraps it in a function, and in the page's world, where __VL_IPC__ lives. Its value is null,
// or a promise that settles with null once the listeners' promises have settled or about 5000 ms
// have passed. The payload is not checked here; text that is not JSON makes dispatch return null
// without running a listener.
std::string event_dispatch_body(std::string_view event, std::string_view payload_json) {
  // A window where the main world script has not run gives null instead of throwing on a missing
  // object. An event nobody listens to gives null as well, so the caller can't tell the two apart.
  std::string body = "return window.__VL_IPC__ ? window.__VL_IPC__.dispatch(";
  // Encoded as a string literal, so that a quote, backslash or newline in the name can't end the
  // argument early.
  body += to_json_text(Json(std::string(event)));
  body += ",";
  // The payload is JSON text already and is encoded a second time, because dispatch takes a string
  // and parses it itself. For the event tick with payload {"n":1} the call reads
  // dispatch("tick","{\"n\":1}"); unquoted, it would arrive as an object, which dispatch turns
  // away.
  body += to_json_text(Json(std::string(payload_json)));
  body += ") : null;";
  return body;
}

}  // namespace velto::host
