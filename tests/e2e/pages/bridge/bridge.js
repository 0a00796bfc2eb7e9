// What the desktop bridge set up in this document, reported to the test's channel.
(function () {
  // The channel named by the top document's address: a srcdoc frame has no query of its own.
  function target() {
    return new URLSearchParams(window.top.location.search).get("report");
  }

  // The pongs that one "velto.tts.ping" to this window gets. The bridge's listener sees the
  // ping before ours, so its probe reaches the shell first and is answered first. Both answers
  // may settle in one turn, with the bridge's pong still a few promise steps away when ours
  // has come back: a marker message, sent on once more when it arrives, comes after the pong.
  function countPongs() {
    return new Promise(function (resolve) {
      const marker = "bridge-e2e-marker";
      let pongs = 0;
      let hops = 0;
      function after() {
        window.postMessage(marker, "*");
      }
      window.addEventListener("message", function listener(e) {
        const d = e.data;
        if (d === marker) {
          if (++hops < 2) return after();
          window.removeEventListener("message", listener);
          resolve(pongs);
        } else if (d && d.type === "velto.tts.pong") {
          ++pongs;
        } else if (d && d.type === "velto.tts.ping") {
          window.__VL_HOST__.core.invoke("tts_available", {}).then(after, after);
        }
      });
      window.postMessage({ type: "velto.tts.ping" }, "*");
    });
  }

  // Reports {event: "bridge", frame, ...globals, pongs} for this document.
  window.bridgeCheck = function (frame) {
    const seen = {
      event: "bridge",
      frame: frame,
      top: window === window.top,
      installed: window.__VELTO_DESKTOP_BRIDGE_INSTALLED__ === true,
      desktop: window.__VELTO_DESKTOP__ === true,
      guard: window.__VL_SCOPE_GUARD__ === true,
      scopeTarget: typeof window.__vlScopeTarget,
    };
    return countPongs().then(function (pongs) {
      seen.pongs = pongs;
      return veltoReport(seen, target());
    });
  };

  window.bridgeReport = function (value) {
    return veltoReport(value, target());
  };
})();
