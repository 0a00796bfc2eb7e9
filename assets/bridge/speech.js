// Speech bridge: answers the pages' "velto.tts.*" window messages with the shell's speech
// commands. Installed once in every document, sub-frames included.
(function () {
  "use strict";
  try {
    if (window.__VELTO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__VELTO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VELTO_DESKTOP__ = true;

    var SERVICE_DOMAIN = "@VELTO_SERVICE_DOMAIN@";
    var DOMAIN_SUFFIX = "." + SERVICE_DOMAIN;
    var PREFIX = "velto.tts.";
    var MAX_TEXT = 400;

    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    var ownOrigin = typeof window.origin === "string" ? window.origin : window.location.origin;

    function noop() {}

    // The public invoke, looked up at each call; nothing when it is missing or throws.
    function call(cmd, args) {
      try {
        var api = window.__VL_HOST__;
        if (api && api.core && typeof api.core.invoke === "function") {
          return api.core.invoke(cmd, args);
        }
      } catch (e) {
        // falls through: no result
      }
      return undefined;
    }

    function ignoreOutcome(result) {
      try {
        if (result && typeof result.then === "function") result.then(noop, noop);
      } catch (e) {
        // nothing to report
      }
    }

    function isTrustedOrigin(origin) {
      if (origin === ownOrigin) return true;
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false;
      }
      return (
        host === SERVICE_DOMAIN ||
        host.slice(-DOMAIN_SUFFIX.length) === DOMAIN_SUFFIX ||
        host === "localhost" ||
        host === "127.0.0.1"
      );
    }

    // One probe per document; while it is pending every caller is told false.
    function probeNativeTts() {
      if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var pending = call("tts_available", {});
      var then;
      try {
        then = pending && pending.then;
      } catch (e) {
        then = undefined;
      }
      if (typeof then !== "function") {
        nativeTtsAvailable = false;
        return Promise.resolve(false);
      }
      return new Promise(function (resolve) {
        function settle(value) {
          nativeTtsAvailable = value;
          resolve(value);
        }
        try {
          then.call(
            pending,
            function (answer) {
              settle(!!answer);
            },
            function () {
              settle(false);
            }
          );
        } catch (e) {
          settle(false);
        }
      });
    }

    function speak(data) {
      var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) ignoreOutcome(call("tts_speak", { text: text, lang: lang, rate: rate }));
      }, noop);
    }

    function stop() {
      if (nativeTtsAvailable) ignoreOutcome(call("tts_stop", {}));
    }

    function ping(event) {
      var target = event.source || window;
      var targetOrigin = event.origin === "null" ? "*" : event.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          target.postMessage({ type: "velto.tts.pong" }, targetOrigin);
        } catch (e) {
          // the page's window went away or refused the origin
        }
      }, noop);
    }

    window.addEventListener("message", function (event) {
      try {
        var data = event.data;
        if (!data || typeof data !== "object") return;
        var type = data.type;
        if (typeof type !== "string" || type.indexOf(PREFIX) !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (type === "velto.tts.speak") speak(data);
        else if (type === "velto.tts.stop") stop();
        else if (type === "velto.tts.ping") ping(event);
      } catch (e) {
        // a bad message never reaches the page as an error
      }
    });
  } catch (e) {
    // the bridge never breaks a page
  }
})();
