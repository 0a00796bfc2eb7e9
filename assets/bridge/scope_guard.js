// Launcher scope guard: a top-level document that is the launcher's entry page of the window's
// own host, or was opened from it, is sent back to the window's start address.
(function () {
  "use strict";
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"];
  var LAUNCHER_ENTRIES = ["/", "/index.html", "/index.htm", "/home"];
  var BROWSER_PANEL = "/app/browser";
  var BOUNCE_KEY = "velto.scope.bounce";
  var MAX_RETURNS = 3;
  var RETURN_WINDOW_MS = 15000;
  var FALLBACK_PARAM = "vlb";
  var MAX_FALLBACK_RETURNS = 2;
  // Second fallback counter, kept in window.name, for a launcher address that drops `vlb`.
  var NAME_PREFIX = "velto.scope.bounce:";

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRIES.indexOf(path) !== -1;
  }

  // The address to send the window back to, or "" to leave it alone. Reads only its arguments.
  function scopeTarget(start, here, referrer) {
    var startUrl, hereUrl;
    try {
      startUrl = new URL(String(start));
      hereUrl = new URL(String(here));
    } catch (e) {
      return "";
    }
    // Opaque origins are never the same origin, even when both serialise as "null".
    if (startUrl.origin === "null" || hereUrl.origin !== startUrl.origin) return "";
    var panel = /^\/app\/[^\/]+/.exec(startUrl.pathname);
    if (!panel) return "";
    var ownPanel = panel[0];
    if (ownPanel === BROWSER_PANEL) return "";
    var path = hereUrl.pathname;
    if (path === ownPanel || path.indexOf(ownPanel + "/") === 0) return "";
    var params = hereUrl.searchParams;
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (params.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherEntry(path)) return startUrl.href;
    if (referrer) {
      var refUrl;
      try {
        refUrl = new URL(String(referrer));
      } catch (e) {
        return "";
      }
      if (refUrl.origin === startUrl.origin && isLauncherEntry(refUrl.pathname)) {
        return startUrl.href;
      }
    }
    return "";
  }

  function toInt32(value) {
    return value | 0;
  }

  function readNameCount(now) {
    try {
      var name = window.name;
      if (typeof name !== "string" || name.indexOf(NAME_PREFIX) !== 0) return 0;
      var parts = name.slice(NAME_PREFIX.length).split(":");
      var n = Number(parts[0]);
      var t = Number(parts[1]);
      if (!(now - t < RETURN_WINDOW_MS)) return 0;
      return toInt32(n);
    } catch (e) {
      return 0;
    }
  }

  function writeNameCount(count, now) {
    try {
      var name = window.name;
      // A name of the page's own is left alone.
      if (name === "" || (typeof name === "string" && name.indexOf(NAME_PREFIX) === 0)) {
        window.name = NAME_PREFIX + count + ":" + now;
      }
    } catch (e) {
      // no second counter in this window
    }
  }

  // Used when session storage cannot be: the count travels in the address as `vlb`.
  function fallbackReturn(target, here, now) {
    try {
      var found = /[?&]vlb=(\d+)/.exec(here);
      var count = found ? toInt32(parseInt(found[1], 10)) : 0;
      count = Math.max(count, readNameCount(now));
      if (count >= MAX_FALLBACK_RETURNS) return;
      var url = new URL(target);
      url.searchParams.set(FALLBACK_PARAM, String(count + 1));
      writeNameCount(count + 1, now);
      window.location.replace(url.href);
    } catch (e) {
      // the window stays where it is
    }
  }

  try {
    if (window.__VL_SCOPE_GUARD__) return;
    window.__VL_SCOPE_GUARD__ = true;
    window.__vlScopeTarget = scopeTarget;
    if (window.top !== window) return;
    var start = window.__VL_PANEL_URL;
    if (typeof start !== "string" || start === "") return;

    var here = String(window.location.href);
    var referrer = "";
    try {
      referrer = String(document.referrer || "");
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    var now = Date.now();
    try {
      var storage = window.sessionStorage;
      var stored = storage.getItem(BOUNCE_KEY);
      var count = 0;
      if (stored !== null && stored !== undefined) {
        var value = JSON.parse(stored);
        if (
          value &&
          typeof value === "object" &&
          typeof value.t === "number" &&
          now - value.t < RETURN_WINDOW_MS &&
          typeof value.n === "number"
        ) {
          count = toInt32(value.n);
        }
      }
      if (count >= MAX_RETURNS) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
    } catch (e) {
      fallbackReturn(target, here, now);
      return;
    }
    window.location.replace(target);
  } catch (e) {
    // the guard never breaks a page
  }
})();
