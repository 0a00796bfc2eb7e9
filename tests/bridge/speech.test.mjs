import assert from "node:assert/strict";
import { test } from "node:test";

import { DOMAIN, PANEL_ORIGIN, deferred, fakeInvoke, loadBridge, settle } from "./harness.mjs";

// A sender window that records what the bridge posts back to it.
function sender() {
  const got = [];
  return {
    got,
    postMessage(data, targetOrigin) {
      got.push({ data: structuredClone(data), targetOrigin });
    },
  };
}

function ttsWindow(answers, options = {}) {
  const invoke = fakeInvoke({ tts_available: true, ...answers });
  const win = loadBridge({ href: `${PANEL_ORIGIN}/app/messenger`, hostInvoke: invoke, ...options });
  return { win, invoke };
}

test("trusted origins follow the service domain setting", async (t) => {
  const suffix = `.${DOMAIN}`;
  const cases = [
    [PANEL_ORIGIN, true],
    [`https://${DOMAIN}`, true],
    [`http://${DOMAIN}:8080`, true],
    [`https://a.b${suffix}`, true],
    [`wss://x${suffix}:1`, true],
    [`https://evil${DOMAIN}`, false],
    [`https://${DOMAIN.slice(1)}`, false],
    [`https://${DOMAIN}.evil.example`, false],
    ["http://localhost:9999", true],
    ["https://127.0.0.1", true],
    ["https://127.0.0.2", false],
    ["https://localhost.example", false],
    ["https://example.org", false],
    ["null", false],
    ["", false],
  ];
  for (const [origin, trusted] of cases) {
    await t.test(`${origin || "(empty)"} -> ${trusted}`, async () => {
      const { win } = ttsWindow({});
      const source = sender();
      win.receive({ type: "velto.tts.ping" }, { origin, source });
      await settle();
      assert.deepEqual(
        source.got,
        trusted ? [{ data: { type: "velto.tts.pong" }, targetOrigin: origin }] : []
      );
    });
  }
});

test("a document's own origin is trusted, even when it is not on the service domain", async () => {
  const cases = [
    { href: "https://example.org/page", origin: "https://example.org", targetOrigin: "https://example.org" },
    // A sandboxed document: its origin is "null" and the pong goes to "*".
    { href: "https://example.org/frame", origin: "null", targetOrigin: "*" },
  ];
  for (const { href, origin, targetOrigin } of cases) {
    const { win } = ttsWindow({}, { href, origin, frame: "sub" });
    const source = sender();
    win.receive({ type: "velto.tts.ping" }, { origin, source });
    await settle();
    assert.deepEqual(source.got, [{ data: { type: "velto.tts.pong" }, targetOrigin }], href);
  }
});

test("a pong without a source goes to the bridge's own window", async () => {
  const { win } = ttsWindow({});
  win.receive({ type: "velto.tts.ping" }, { origin: PANEL_ORIGIN, source: null });
  await settle();
  const pongs = win.posted.filter((p) => p.data.type === "velto.tts.pong");
  assert.deepEqual(pongs, [{ data: { type: "velto.tts.pong" }, targetOrigin: PANEL_ORIGIN }]);
});

test("a ping while the probe is pending gets no pong; one after it came back true does", async () => {
  const probe = deferred();
  const { win, invoke } = ttsWindow({ tts_available: () => probe.promise });
  const first = sender();
  const second = sender();
  const third = sender();
  win.receive({ type: "velto.tts.ping" }, { origin: PANEL_ORIGIN, source: first });
  win.receive({ type: "velto.tts.ping" }, { origin: PANEL_ORIGIN, source: second });
  await settle();
  probe.resolve(true);
  await settle();
  win.receive({ type: "velto.tts.ping" }, { origin: PANEL_ORIGIN, source: third });
  await settle();
  assert.equal(first.got.length, 1);
  assert.equal(second.got.length, 0);
  assert.equal(third.got.length, 1);
  assert.deepEqual(invoke.commands(), ["tts_available"]);
});

test("speak probes first, is dropped while the probe is pending, and is spoken after", async () => {
  const probe = deferred();
  const { win, invoke } = ttsWindow({ tts_available: () => probe.promise });
  const say = (text) => win.receive({ type: "velto.tts.speak", text }, { origin: PANEL_ORIGIN });
  say("first");
  say("while pending");
  await settle();
  probe.resolve(true);
  await settle();
  say("after");
  await settle();
  assert.deepEqual(invoke.calls, [
    { cmd: "tts_available", args: {} },
    { cmd: "tts_speak", args: { text: "first", lang: "fa-IR", rate: 1 } },
    { cmd: "tts_speak", args: { text: "after", lang: "fa-IR", rate: 1 } },
  ]);
});

test("stop does nothing and starts no probe until the engine is known to exist", async () => {
  const { win, invoke } = ttsWindow({});
  win.receive({ type: "velto.tts.stop" }, { origin: PANEL_ORIGIN });
  await settle();
  assert.deepEqual(invoke.calls, []);
  win.receive({ type: "velto.tts.ping" }, { origin: PANEL_ORIGIN, source: sender() });
  await settle();
  win.receive({ type: "velto.tts.stop" }, { origin: PANEL_ORIGIN });
  await settle();
  assert.deepEqual(invoke.calls, [
    { cmd: "tts_available", args: {} },
    { cmd: "tts_stop", args: {} },
  ]);
});

test("a probe that does not give true turns speech off for the document, once", async (t) => {
  const cases = {
    "answers false": { hostInvoke: fakeInvoke({ tts_available: false }) },
    "is refused": {
      hostInvoke: fakeInvoke({ tts_available: () => Promise.reject("Command tts_available not allowed by ACL") }),
    },
    "throws": {
      hostInvoke: fakeInvoke({
        tts_available: () => {
          throw new Error("boom");
        },
      }),
    },
    "answers a non-promise": { hostInvoke: fakeInvoke({ tts_available: () => true }) },
    "has no global API": { hostInvoke: null },
  };
  for (const [name, options] of Object.entries(cases)) {
    await t.test(name, async () => {
      const win = loadBridge({ href: `${PANEL_ORIGIN}/app/messenger`, ...options });
      const source = sender();
      for (let i = 0; i < 2; i++) {
        win.receive({ type: "velto.tts.ping" }, { origin: PANEL_ORIGIN, source });
        win.receive({ type: "velto.tts.speak", text: "hi" }, { origin: PANEL_ORIGIN });
        win.receive({ type: "velto.tts.stop" }, { origin: PANEL_ORIGIN });
        await settle();
      }
      assert.deepEqual(source.got, []);
      const commands = options.hostInvoke ? options.hostInvoke.commands() : [];
      assert.deepEqual(commands, options.hostInvoke ? ["tts_available"] : []);
    });
  }
});

test("speak prepares text, language and rate", async (t) => {
  const long = " " + "a".repeat(399) + "bbb";
  const cases = [
    [{ text: "  hello  " }, { text: "hello", lang: "fa-IR", rate: 1 }],
    [{ text: "x".repeat(401) }, { text: "x".repeat(400), lang: "fa-IR", rate: 1 }],
    // Cut to 400 code units first, then trimmed.
    [{ text: long }, { text: "a".repeat(399), lang: "fa-IR", rate: 1 }],
    [{ text: "hi", lang: "" }, { text: "hi", lang: "", rate: 1 }],
    [{ text: "hi", lang: "en-US" }, { text: "hi", lang: "en-US", rate: 1 }],
    [{ text: "hi", lang: 7 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: 2 }, { text: "hi", lang: "fa-IR", rate: 2 }],
    [{ text: "hi", rate: 0.5 }, { text: "hi", lang: "fa-IR", rate: 0.5 }],
    [{ text: "hi", rate: 0 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: 2.5 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: -1 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: "1.5" }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: NaN }, { text: "hi", lang: "fa-IR", rate: 1 }],
  ];
  for (const [message, spoken] of cases) {
    await t.test(JSON.stringify(message).slice(0, 60), async () => {
      const { win, invoke } = ttsWindow({});
      win.receive({ type: "velto.tts.speak", ...message }, { origin: PANEL_ORIGIN });
      await settle();
      assert.deepEqual(invoke.calls, [
        { cmd: "tts_available", args: {} },
        { cmd: "tts_speak", args: spoken },
      ]);
    });
  }
});

test("messages that are not speech requests from a trusted origin invoke nothing", async () => {
  const { win, invoke } = ttsWindow({});
  const untrusted = "https://example.org";
  const messages = [
    [{ type: "velto.tts.speak", text: "   " }, PANEL_ORIGIN],
    [{ type: "velto.tts.speak", text: 42 }, PANEL_ORIGIN],
    [{ type: "velto.tts.speak" }, PANEL_ORIGIN],
    [{ type: "velto.tts.speak", text: "hi" }, untrusted],
    [{ type: "velto.tts.ping" }, untrusted],
    [{ type: "velto.tts.unknown" }, PANEL_ORIGIN],
    [{ type: "tts.speak", text: "hi" }, PANEL_ORIGIN],
    [{ type: 5 }, PANEL_ORIGIN],
    [{ text: "hi" }, PANEL_ORIGIN],
    ["velto.tts.ping", PANEL_ORIGIN],
    [null, PANEL_ORIGIN],
    [undefined, PANEL_ORIGIN],
  ];
  for (const [data, origin] of messages) win.receive(data, { origin, source: sender() });
  await settle();
  assert.deepEqual(invoke.calls, []);
});

test("the bridge installs once per document, in sub-frames too", async () => {
  for (const frame of ["top", "sub"]) {
    const { win, invoke } = ttsWindow({}, { frame });
    win.run();
    assert.equal(win.__VELTO_DESKTOP__, true);
    assert.equal(win.__VELTO_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(win.listeners.message.length, 1, frame);
    win.receive({ type: "velto.tts.speak", text: "once" }, { origin: PANEL_ORIGIN });
    await settle();
    assert.equal(invoke.commands().filter((c) => c === "tts_speak").length, 1, frame);
  }
});
