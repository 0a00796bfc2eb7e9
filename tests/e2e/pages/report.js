// What a test page saw goes to the test service's report channel. The page's "report" query
// parameter holds a token (posted to this origin's /report/<token>) or a full report URL.
(function () {
  const given = new URLSearchParams(location.search).get("report");

  function reportUrl(target) {
    if (!target) return null;
    if (/^https:\/\//.test(target)) return target;
    const origin = location.protocol === "https:" ? location.origin : "https://localhost";
    return origin + "/report/" + encodeURIComponent(target);
  }

  // Sends one report (any JSON value); resolves true once the service has stored it.
  window.veltoReport = function (value, target) {
    const url = reportUrl(target || given);
    if (!url) return Promise.resolve(false);
    // text/plain keeps it a simple request: no preflight.
    return fetch(url, {
      method: "POST",
      mode: "cors",
      keepalive: true,
      headers: { "Content-Type": "text/plain" },
      body: JSON.stringify(value),
    }).then((r) => r.ok, () => false);
  };

  // Step `i` (from 0) that a test posted to /report/<token>, once it is there.
  async function nextStep(token, i) {
    for (;;) {
      try {
        const r = await fetch("/report/" + encodeURIComponent(token) + "?count=" + (i + 1) + "&wait=30");
        const list = await r.json();
        if (list.length > i) return list[i];
      } catch (e) {
        await new Promise((done) => setTimeout(done, 500));
      }
    }
  }

  // Runs the steps a test posts to /report/<token> one by one, each {do, ...} through
  // actions[do], and reports each outcome: {event: "step", i, ok, value or error} and what
  // shown() says the page shows then.
  window.veltoRunSteps = async function (token, actions, shown) {
    for (let i = 0; ; ++i) {
      const step = await nextStep(token, i);
      const outcome = { event: "step", i };
      try {
        outcome.value = (await actions[step.do](step)) ?? null;
        outcome.ok = true;
      } catch (e) {
        outcome.ok = false;
        outcome.error = typeof e === "string" ? e : String(e);
      }
      await veltoReport(Object.assign(outcome, shown()));
    }
  };

  // The host objects and shell globals as this document sees them.
  window.veltoPageState = function () {
    const own = (name) => (name in window ? window[name] : null);
    return {
      href: location.href,
      top: window === window.top,
      visibility: document.visibilityState,
      width: window.innerWidth,
      height: window.innerHeight,
      host: typeof window.__VL_HOST__,
      ipc: typeof window.__VL_IPC__,
      desktop: own("__VELTO_DESKTOP__"),
      panelUrl: own("__VL_PANEL_URL"),
      bootLang: own("__VL_BOOT_LANG"),
      shellGate: own("__VL_SHELL_GATE"),
      lang: own("__VL_LANG"),
    };
  };
})();
