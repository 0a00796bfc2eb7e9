// Splash readiness: once the top-level document has loaded and painted, tell the shell that the
// page is ready, unless the page carries <meta name="velto-splash" content="manual">.
(function () {
  "use strict";
  try {
    var ipc = window.__VL_IPC__;
    var invoke = ipc ? ipc.invoke : undefined;
    if (typeof invoke !== "function" || window.top !== window) return;

    function reportsItself() {
      var metas = document.getElementsByTagName("meta");
      for (var i = 0; i < metas.length; i++) {
        if (
          metas[i].getAttribute("name") === "velto-splash" &&
          metas[i].getAttribute("content") === "manual"
        ) {
          return true;
        }
      }
      return false;
    }

    function ready() {
      try {
        var result = invoke.call(ipc, "velto_app_ready", {});
        if (result && typeof result.then === "function") result.then(undefined, function () {});
      } catch (e) {
        // the splash ends on its own time limit
      }
    }

    var reported = false;
    function report() {
      try {
        if (reported) return;
        reported = true;
        if (reportsItself()) return;
        window.requestAnimationFrame(function () {
          try {
            window.setTimeout(ready, 120);
          } catch (e) {
            // no report
          }
        });
      } catch (e) {
        // no report
      }
    }

    if (document.readyState === "complete") report();
    else window.addEventListener("load", report);
  } catch (e) {
    // the bridge never breaks a page
  }
})();
