import assert from "node:assert/strict";
import { test } from "node:test";

import { PANEL_ORIGIN, fakeInvoke, loadBridge, settle } from "./harness.mjs";

const PAGE = `${PANEL_ORIGIN}/app/messenger?standalone=1`;

function page(options = {}) {
  const ipc = options.ipcInvoke ?? fakeInvoke();
  const host = fakeInvoke();
  const win = loadBridge({ href: PAGE, ipcInvoke: ipc, hostInvoke: host, ...options });
  return { win, ipc, host };
}

// Runs the animation frames and the timers they started.
function paint(win) {
  for (const frame of win.animationFrames.splice(0)) frame(16.7);
  for (const timer of win.timers.splice(0)) timer.fn();
}

test("a loaded top document reports ready through the internal invoke after a frame and 120 ms", async () => {
  const { win, ipc, host } = page({ readyState: "complete" });
  assert.equal(win.animationFrames.length, 1);
  assert.deepEqual(ipc.calls, []);
  win.animationFrames.shift()(16.7);
  assert.deepEqual(
    win.timers.map((t) => t.ms),
    [120]
  );
  assert.deepEqual(ipc.calls, []);
  win.timers.shift().fn();
  await settle();
  assert.deepEqual(ipc.commands(), ["velto_app_ready"]);
  assert.deepEqual(host.calls, []);
});

test("a loading document reports once, on the load event", async () => {
  const { win, ipc } = page({ readyState: "loading" });
  paint(win);
  assert.deepEqual(ipc.calls, []);
  win.dispatch("load", {});
  win.dispatch("load", {});
  paint(win);
  await settle();
  assert.deepEqual(ipc.commands(), ["velto_app_ready"]);
});

test("the opt-out element is matched exactly, when the report runs", async (t) => {
  const cases = [
    [[{ name: "velto-splash", content: "manual" }], false],
    [[{ name: "viewport", content: "width=device-width" }, { name: "velto-splash", content: "manual" }], false],
    [[{ name: "velto-splash", content: "Manual" }], true],
    [[{ name: "Velto-splash", content: "manual" }], true],
    [[{ name: "velto-splash ", content: "manual" }], true],
    [[{ name: "velto-splash" }], true],
    [[{ content: "manual" }], true],
    [[], true],
  ];
  for (const [metas, reports] of cases) {
    await t.test(JSON.stringify(metas), async () => {
      const { win, ipc } = page({ readyState: "loading" });
      // Elements the page adds before the load event count.
      win.document.metas.push(...metas.map((attributes) => ({
        getAttribute: (n) => (n in attributes ? attributes[n] : null),
      })));
      win.dispatch("load", {});
      paint(win);
      await settle();
      assert.deepEqual(ipc.commands(), reports ? ["velto_app_ready"] : []);
    });
  }
});

test("the section stays idle in sub-frames and without the internal invoke", async () => {
  const cases = {
    "a sub-frame": { frame: "sub" },
    "no internal object": { ipcInvoke: null },
    "an internal object without an invoke function": { ipcInvoke: "invoke" },
  };
  for (const [name, options] of Object.entries(cases)) {
    const { win, host } = page({ readyState: "complete", ...options });
    win.dispatch("load", {});
    paint(win);
    await settle();
    assert.equal(win.animationFrames.length + win.timers.length, 0, name);
    assert.deepEqual(host.commands().filter((c) => c === "velto_app_ready"), [], name);
  }
});

test("the internal invoke is taken once, at load", async () => {
  const first = fakeInvoke();
  const { win } = page({ ipcInvoke: first, readyState: "loading" });
  const later = fakeInvoke();
  win.__VL_IPC__ = { invoke: later };
  win.dispatch("load", {});
  paint(win);
  await settle();
  assert.deepEqual(first.commands(), ["velto_app_ready"]);
  assert.deepEqual(later.calls, []);
});

test("a refused or throwing report is swallowed", async () => {
  const rejections = [];
  const onRejection = (reason) => rejections.push(reason);
  process.on("unhandledRejection", onRejection);
  try {
    for (const invoke of [
      () => Promise.reject("ready: not the application's own page"),
      () => {
        throw new Error("gone");
      },
    ]) {
      const { win } = page({ ipcInvoke: invoke, readyState: "complete" });
      assert.doesNotThrow(() => paint(win));
    }
    await settle();
    assert.deepEqual(rejections, []);
  } finally {
    process.off("unhandledRejection", onRejection);
  }
});
