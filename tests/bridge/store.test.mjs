import assert from "node:assert/strict";
import { test } from "node:test";

import { DOMAIN, PANEL_ORIGIN, deferred, fakeInvoke, loadBridge, makeWindow, settle } from "./harness.mjs";

const later = () => new Promise((resolve) => setImmediate(resolve));

const STORE = `${PANEL_ORIGIN}/app/halvek-desktop`;
const FILES = `https://dl.${DOMAIN}/files`;
const MiB = 1024 * 1024;

// The replies the bridge posted, as JSON texts (so that key order counts), after checking that
// each went to the document's own origin.
function replies(win) {
  return win.posted
    .filter((p) => p.data && p.data.veltoHalvekReply !== undefined)
    .map((p) => {
      assert.equal(p.targetOrigin, PANEL_ORIGIN);
      return JSON.stringify(p.data);
    });
}

function expectReplies(win, expected) {
  assert.deepEqual(
    replies(win).slice(1), // the unasked hello
    expected.map((r) => JSON.stringify({ veltoHalvekReply: 1, ...r }))
  );
}

const state = (key, s, extra = {}) => ({ op: "state", key, state: s, ...extra });

function bytesOf(length, seed = 7) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

// A fake fetch serving `bytes` in pieces of `pieceSize`. Each read moves the clock on by
// `stepMs`; `hold(n)` gives a promise that read number n (from 0) waits for.
function server({
  bytes = bytesOf(1000),
  pieceSize = 64 * 1024,
  status = 200,
  headers,
  finalUrl,
  type = "basic",
  body = true,
  clock,
  stepMs = 0,
  hold = () => null,
  fail,
} = {}) {
  const requests = [];
  const fetch = (url, options) => {
    requests.push({ url, credentials: options.credentials, signal: options.signal });
    if (fail) return Promise.reject(fail);
    const signal = options.signal;
    let offset = 0;
    let reads = 0;
    const reader = {
      cancelled: false,
      async read() {
        const n = reads++;
        fetch.onRead?.(n);
        const wait = hold(n);
        if (wait) {
          await new Promise((resolve, reject) => {
            wait.then(resolve);
            signal?.addEventListener("abort", () =>
              reject(new DOMException("The operation was aborted.", "AbortError"))
            );
          });
        }
        if (clock) clock.t += stepMs;
        if (offset >= bytes.length) return { done: true, value: undefined };
        const value = bytes.slice(offset, offset + pieceSize);
        offset += value.length;
        return { done: false, value };
      },
      cancel() {
        reader.cancelled = true;
        return Promise.resolve();
      },
    };
    fetch.reader = reader;
    const head = new Headers(headers ?? { "content-length": String(bytes.length) });
    return Promise.resolve({
      status,
      type,
      url: finalUrl ?? url,
      headers: head,
      body: body ? { getReader: () => reader, cancel: () => reader.cancel() } : null,
    });
  };
  fetch.requests = requests;
  return fetch;
}

// The shell's side: the store commands, recording the chunks (decoded) as they arrive.
function shell(answers = {}) {
  const chunks = [];
  const invoke = fakeInvoke({
    velto_halvek_installed: [],
    velto_halvek_install: { exit: 0 },
    velto_halvek_chunk: (args) => {
      chunks.push(Buffer.from(args.data, "base64"));
      return Promise.resolve(chunks.reduce((n, c) => n + c.length, 0));
    },
    ...answers,
  });
  invoke.chunks = chunks;
  return invoke;
}

function store(options = {}) {
  const invoke = options.hostInvoke ?? shell();
  const win = loadBridge({ href: STORE, hostInvoke: invoke, ipcInvoke: null, ...options });
  return { win, invoke };
}

function install(win, request) {
  win.receive({ veltoHalvek: 1, op: "install", ...request });
}

test("the store bridge acts only on the store's panel pages with a host object", () => {
  const cases = [
    [{ href: STORE }, true],
    [{ href: `${STORE}/` }, true],
    [{ href: `${STORE}/apps/3?x=1` }, true],
    [{ href: `${STORE}?tab=2` }, true],
    [{ href: `${STORE}/x`, frame: "sub" }, true],
    [{ href: `${STORE}-beta` }, false],
    [{ href: `${PANEL_ORIGIN}/app/halvek` }, false],
    [{ href: `${PANEL_ORIGIN}/app/messenger` }, false],
    [{ href: `${PANEL_ORIGIN}/x/app/halvek-desktop` }, false],
    [{ href: STORE, hostInvoke: null }, true],
    [{ href: STORE, ipcInvoke: null }, true],
    [{ href: STORE, hostInvoke: null, ipcInvoke: null }, false],
  ];
  for (const [options, active] of cases) {
    const win = loadBridge(options);
    const hello = win.posted.filter((p) => p.data.veltoHalvekReply === 1);
    const expected = active
      ? [{ data: { veltoHalvekReply: 1, op: "hello", ok: true }, targetOrigin: PANEL_ORIGIN }]
      : [];
    assert.deepEqual(hello, expected, JSON.stringify(options));
  }
});

test("only its own window's requests with the number marker are answered", async () => {
  const { win } = store();
  const other = { postMessage() {} };
  win.receive({ veltoHalvek: "1", op: "hello" });
  win.receive({ veltoHalvek: true, op: "hello" });
  win.receive({ veltoHalvek: 1, op: "hello" }, { source: other });
  win.receive({ veltoHalvek: 1, op: "hello" }, { source: null });
  win.receive({ veltoHalvek: 1, op: "unknown" });
  win.receive({ veltoHalvekReply: 1, op: "hello" });
  win.receive(null);
  win.receive("veltoHalvek");
  await settle();
  expectReplies(win, []);
  win.receive({ veltoHalvek: 1, op: "hello" });
  await settle();
  expectReplies(win, [{ op: "hello", ok: true }]);
});

test("installed and launch are answered from the store commands", async (t) => {
  const cases = [
    {
      name: "a list",
      answers: { velto_halvek_installed: [{ key: "a" }] },
      request: { op: "installed", id: 4 },
      reply: { op: "installed", id: 4, apps: [{ key: "a" }] },
    },
    {
      name: "a null list",
      answers: { velto_halvek_installed: null },
      request: { op: "installed", id: "x" },
      reply: { op: "installed", id: "x", apps: [] },
    },
    {
      name: "a refused list",
      answers: { velto_halvek_installed: () => Promise.reject("state poisoned") },
      request: { op: "installed", id: { n: 1 } },
      reply: { op: "installed", id: { n: 1 }, apps: [] },
    },
    {
      name: "a launch",
      request: { op: "launch", id: 9, path: "/opt/velto/app" },
      invoked: { cmd: "velto_halvek_launch", args: { path: "/opt/velto/app" } },
      reply: { op: "launched", id: 9 },
    },
    {
      name: "a launch without a path",
      request: { op: "launch", id: 9 },
      invoked: { cmd: "velto_halvek_launch", args: { path: "" } },
      reply: { op: "launched", id: 9 },
    },
    {
      name: "a refused launch",
      answers: { velto_halvek_launch: () => Promise.reject("not an installed program") },
      request: { op: "launch", id: 1, path: 5 },
      invoked: { cmd: "velto_halvek_launch", args: { path: "5" } },
      reply: { op: "launched", id: 1, error: "not an installed program" },
    },
  ];
  for (const { name, answers, request, invoked, reply } of cases) {
    await t.test(name, async () => {
      const { win, invoke } = store({ hostInvoke: shell(answers) });
      win.receive({ veltoHalvek: 1, ...request });
      await settle();
      expectReplies(win, [reply]);
      if (invoked) assert.deepEqual(invoke.calls, [invoked]);
    });
  }
});

test("the public invoke is preferred; the internal one serves without it", async () => {
  const pub = shell();
  const internal = shell();
  const both = loadBridge({ href: STORE, hostInvoke: pub, ipcInvoke: internal });
  both.receive({ veltoHalvek: 1, op: "installed", id: 1 });
  const onlyInternal = loadBridge({ href: STORE, hostInvoke: null, ipcInvoke: internal });
  onlyInternal.__VL_HOST__ = { core: {} }; // an API object without its invoke
  onlyInternal.receive({ veltoHalvek: 1, op: "installed", id: 2 });
  await settle();
  assert.deepEqual(pub.commands(), ["velto_halvek_installed"]);
  assert.deepEqual(internal.commands(), ["velto_halvek_installed"]);
});

test("install addresses outside the service domain fail at once and invoke nothing", async (t) => {
  const refused = [
    `http://dl.${DOMAIN}/files/a.exe`,
    `https://dl.${DOMAIN}:8443/files/a.exe`,
    `https://user@dl.${DOMAIN}/files/a.exe`,
    `https://evil${DOMAIN}/a.exe`,
    `https://${DOMAIN}.evil.example/a.exe`,
    `https://dl.${DOMAIN}.evil.example/a.exe`,
    `https://dl_x.${DOMAIN}/a.exe`,
    "https://example.org/a.exe",
    "ftp://x/a.exe",
  ];
  for (const url of refused) {
    await t.test(String(url), async () => {
      const fetch = server();
      const { win, invoke } = store({ fetch });
      install(win, { key: "k", url });
      await settle();
      expectReplies(win, [state("k", "failed", { reason: "not a Velto address" })]);
      assert.deepEqual(invoke.calls, []);
      assert.equal(fetch.requests.length, 0);
    });
  }
  // The store's own pages are on the panel host, so an address relative to the page is ours.
  for (const [url, fetched] of [
    ["/files/a.exe", `${PANEL_ORIGIN}/files/a.exe`],
    ["files/a.exe", `${PANEL_ORIGIN}/app/files/a.exe`],
    [`HTTPS://DL.${DOMAIN.toUpperCase()}/A.exe`, `https://dl.${DOMAIN}/A.exe`],
    [`https://${DOMAIN}/a.exe`, `https://${DOMAIN}/a.exe`],
  ]) {
    await t.test(`${url} is fetched as ${fetched}`, async () => {
      const fetch = server();
      const { win } = store({ fetch });
      install(win, { key: "k", url });
      await settle();
      assert.equal(fetch.requests[0]?.url, fetched);
      assert.equal(fetch.requests[0].credentials, "include");
    });
  }
});

test("the file name comes from the address's last piece, percent-decoded", async (t) => {
  const cases = [
    [`${FILES}/setup%20x.exe?token=a/b`, "setup x.exe"],
    [`${FILES}/`, "vlx.exe"],
    [`${FILES}/?name=b.exe`, "vlx.exe"],
    [`${FILES}/%D8%A8.exe`, "\u0628.exe"],
  ];
  for (const [url, filename] of cases) {
    await t.test(url, async () => {
      const { win, invoke } = store({ fetch: server() });
      install(win, { key: "vlx", url });
      await settle();
      assert.deepEqual(invoke.calls[0], {
        cmd: "velto_halvek_begin",
        args: { filename, total: 1000 },
      });
    });
  }
});

test("a name that is not valid percent-encoding fails the install at once", async () => {
  const fetch = server();
  const { win, invoke } = store({ fetch });
  install(win, { key: "k", url: `${FILES}/bad%E0%A4.exe` });
  await settle();
  install(win, { key: "k2", url: `${FILES}/good.exe` });
  await settle();
  expectReplies(win, [
    state("k", "failed", { reason: "bad file name" }),
    state("k2", "downloading"),
    { op: "progress", key: "k2", received: 1000, total: 1000, rate: 0 },
    state("k2", "verifying"),
    state("k2", "installing"),
    state("k2", "installed", { path: "" }),
  ]);
  assert.equal(fetch.requests.length, 1);
  assert.equal(invoke.calls[0].args.filename, "good.exe");
});

test("5 MiB are sent in order, in chunks of at least 2 MiB, each after the last was answered", async () => {
  const bytes = bytesOf(5 * MiB);
  const clock = { t: 1000 };
  const fetch = server({ bytes, pieceSize: 768 * 1024, clock, stepMs: 300 });
  let pendingChunk = null;
  let readsWhilePending = 0;
  fetch.onRead = () => {
    if (pendingChunk) readsWhilePending++;
  };
  const invoke = shell({
    velto_halvek_begin: later,
    velto_halvek_install: { exit: 0, path: "/opt/velto/x" },
  });
  // Chunks are answered a little later; no read may happen meanwhile.
  const recording = (cmd, args) => {
    const answer = invoke(cmd, args);
    if (cmd !== "velto_halvek_chunk") return answer;
    pendingChunk = later().then(() => {
      pendingChunk = null;
      return answer;
    });
    return pendingChunk;
  };
  const { win } = store({ hostInvoke: recording, fetch, now: () => clock.t });
  install(win, { key: "x", url: `${FILES}/x.exe`, size: 5 * MiB, kind: "exe" });
  await settle(200);

  const sizes = invoke.chunks.map((c) => c.length);
  assert.deepEqual(sizes, [2.25 * MiB, 2.25 * MiB, 0.5 * MiB]);
  assert.ok(Buffer.concat(invoke.chunks).equals(Buffer.from(bytes)), "chunk bytes differ");
  assert.equal(readsWhilePending, 0);
  assert.deepEqual(
    invoke.calls.map((c) => (c.cmd === "velto_halvek_chunk" ? "chunk" : c)),
    [
      { cmd: "velto_halvek_begin", args: { filename: "x.exe", total: 5 * MiB } },
      "chunk",
      "chunk",
      "chunk",
      { cmd: "velto_halvek_install", args: { kind: "exe" } },
    ]
  );
  // Pieces of 768 KiB every 300 ms: a progress reply at 600 ms and every 600 ms after.
  const piece = 768 * 1024;
  const rate = (2 * piece * 1000) / 600;
  expectReplies(win, [
    state("x", "downloading"),
    { op: "progress", key: "x", received: 2 * piece, total: 5 * MiB, rate },
    { op: "progress", key: "x", received: 4 * piece, total: 5 * MiB, rate },
    { op: "progress", key: "x", received: 6 * piece, total: 5 * MiB, rate },
    { op: "progress", key: "x", received: 5 * MiB, total: 5 * MiB, rate: 0 },
    state("x", "verifying"),
    state("x", "installing"),
    state("x", "installed", { path: "/opt/velto/x" }),
  ]);
});

test("the expected total comes from an unencoded Content-Length, else the catalogue", async (t) => {
  const cases = [
    // [response headers, catalogue size, begin total, last progress total, response type]
    [{ "content-length": "1000" }, undefined, 1000, 1000],
    // Cross-origin, Content-Encoding is not readable unless exposed.
    [{ "content-length": "400" }, undefined, null, 1000, "cors"],
    [{ "content-length": "400" }, 1000, 1000, 1000, "cors"],
    [{ "content-length": "1000", "content-encoding": "identity" }, 900, 1000, 1000, "cors"],
    [{ "content-length": "400", "content-encoding": "br" }, undefined, null, 1000, "cors"],
    [{}, undefined, null, 1000],
    [{}, 1000, 1000, 1000],
    [{ "content-length": "0" }, 1200, 1200, 1200],
    [{ "content-length": "abc" }, undefined, null, 1000],
    [{ "content-length": "400", "content-encoding": "gzip" }, 1000, 1000, 1000],
    [{ "content-length": "400", "content-encoding": "gzip" }, undefined, null, 1000],
    [{ "content-length": "1000", "content-encoding": "identity" }, 900, 1000, 1000],
  ];
  for (const [headers, size, beginTotal, lastTotal, type] of cases) {
    await t.test(JSON.stringify({ headers, size, type }), async () => {
      const { win, invoke } = store({ fetch: server({ headers, type }) });
      install(win, { key: "k", url: `${FILES}/a.exe`, size });
      await settle();
      assert.deepEqual(invoke.calls[0].args, { filename: "a.exe", total: beginTotal });
      const progress = replies(win).map(JSON.parse).filter((r) => r.op === "progress");
      assert.deepEqual(progress.at(-1), {
        veltoHalvekReply: 1,
        op: "progress",
        key: "k",
        received: 1000,
        total: lastTotal,
        rate: 0,
      });
    });
  }
});

test("progress without a known total reports 0, then the received count", async () => {
  const clock = { t: 0 };
  const fetch = server({ bytes: bytesOf(3000), pieceSize: 1000, headers: {}, clock, stepMs: 500 });
  const { win } = store({ fetch, now: () => clock.t });
  install(win, { key: "k", url: `${FILES}/a.exe` });
  await settle();
  const progress = replies(win).map(JSON.parse).filter((r) => r.op === "progress");
  assert.deepEqual(
    progress.map((p) => [p.received, p.total, p.rate]),
    [
      [1000, 0, 2000],
      [2000, 0, 2000],
      [3000, 0, 2000],
      [3000, 3000, 0],
    ]
  );
});

test("the received size may differ from the catalogue's by 4096 bytes at most", async (t) => {
  for (const [delta, passes] of [
    [0, true],
    [4096, true],
    [-4096, true],
    [4097, false],
    [-4097, false],
  ]) {
    await t.test(`size ${delta >= 0 ? "+" : ""}${delta}`, async () => {
      const { win, invoke } = store({ fetch: server({ bytes: bytesOf(10000), headers: {} }) });
      install(win, { key: "k", url: `${FILES}/a.exe`, size: 10000 + delta });
      await settle();
      const states = replies(win).map(JSON.parse).filter((r) => r.op === "state");
      if (passes) {
        assert.deepEqual(states.at(-1), { veltoHalvekReply: 1, ...state("k", "installed", { path: "" }) });
      } else {
        assert.deepEqual(
          states.slice(-2).map((s) => [s.state, s.reason]),
          [
            ["verifying", undefined],
            ["failed", "size differs from the catalogue"],
          ]
        );
        assert.deepEqual(invoke.commands().slice(-1), ["velto_halvek_cancel"]);
        assert.ok(!invoke.commands().includes("velto_halvek_install"));
      }
    });
  }
});

test("the installer's answer decides the end state", async (t) => {
  const cases = [
    [{ exit: 0 }, state("k", "installed", { path: "" })],
    [{ exit: 0, path: "/opt/velto/a" }, state("k", "installed", { path: "/opt/velto/a" })],
    [{ exit: 2 }, state("k", "failed", { reason: "installer exit 2" })],
    [{ exit: "0" }, state("k", "failed", { reason: "installer exit 0" })],
    [null, state("k", "failed", { reason: "installer exit ?" })],
    [{}, state("k", "failed", { reason: "installer exit ?" })],
  ];
  for (const [answer, last] of cases) {
    await t.test(JSON.stringify(answer), async () => {
      const { win, invoke } = store({
        hostInvoke: shell({ velto_halvek_install: answer }),
        fetch: server(),
      });
      install(win, { key: "k", url: `${FILES}/a.exe` });
      await settle();
      assert.equal(replies(win).at(-1), JSON.stringify({ veltoHalvekReply: 1, ...last }));
      assert.ok(!invoke.commands().includes("velto_halvek_cancel"));
    });
  }
});

test("a failure ends the install as failed with its reason and drops the shell's download", async (t) => {
  const refuse = (text) => () => Promise.reject(text);
  const cases = [
    { name: "status 404", fetch: server({ status: 404 }), reason: "download 404", released: true },
    { name: "status 302 left over", fetch: server({ status: 302 }), reason: "download 302", released: true },
    { name: "no body", fetch: server({ body: false }), reason: "download 200" },
    { name: "a network error", fetch: server({ fail: new TypeError("Load failed") }), reason: "Load failed" },
    {
      name: "begin refused",
      answers: { velto_halvek_begin: refuse("invalid file name") },
      reason: "invalid file name",
      released: true,
    },
    {
      name: "a chunk refused",
      answers: { velto_halvek_chunk: refuse("No space left on device (os error 28)") },
      fetch: server({ bytes: bytesOf(3 * MiB), pieceSize: MiB }),
      reason: "No space left on device (os error 28)",
      released: true,
    },
    {
      name: "install refused",
      answers: { velto_halvek_install: refuse("incomplete download") },
      reason: "incomplete download",
    },
    {
      name: "an invoke that throws",
      answers: {
        velto_halvek_begin: () => {
          throw new Error("bad call");
        },
      },
      reason: "bad call",
    },
  ];
  for (const { name, fetch = server(), answers, reason, released } of cases) {
    await t.test(name, async () => {
      const { win, invoke } = store({ hostInvoke: shell(answers), fetch });
      install(win, { key: "k", url: `${FILES}/a.exe` });
      await settle();
      assert.equal(replies(win).at(-1), JSON.stringify({ veltoHalvekReply: 1, ...state("k", "failed", { reason }) }));
      assert.equal(invoke.commands().at(-1), "velto_halvek_cancel");
      assert.equal(invoke.commands().filter((c) => c === "velto_halvek_cancel").length, 1);
      if (released) assert.ok(fetch.reader.cancelled, "body left open");
      // Whatever failed, the transfer is aborted.
      assert.equal(fetch.requests[0].signal.aborted, true);
    });
  }
  await t.test("no invoke function", async () => {
    const win = makeWindow({ href: STORE, hostInvoke: null, ipcInvoke: null, fetch: server() });
    win.__VL_HOST__ = {}; // present, but without an invoke
    win.run();
    install(win, { key: "k", url: `${FILES}/a.exe` });
    await settle();
    const last = replies(win).at(-1);
    assert.equal(last, JSON.stringify({ veltoHalvekReply: 1, ...state("k", "failed", { reason: "no shell" }) }));
  });
});

test("redirects are followed: only the requested address is tested", async (t) => {
  for (const finalUrl of ["https://storage.example.org/a.exe", `http://dl.${DOMAIN}/a.exe`]) {
    await t.test(finalUrl, async () => {
      const { win, invoke } = store({ fetch: server({ finalUrl, type: "cors" }) });
      install(win, { key: "k", url: `${FILES}/a.exe`, size: 1000 });
      await settle();
      assert.equal(JSON.parse(replies(win).at(-1)).state, "installed");
      assert.equal(Buffer.concat(invoke.chunks).length, 1000);
    });
  }
});

test("a cancel during the download ends it as cancelled, with no install", async (t) => {
  for (const abortable of [true, false]) {
    await t.test(abortable ? "with an abort controller" : "without one", async () => {
      const release = deferred();
      const fetch = server({ bytes: bytesOf(3000), pieceSize: 1000, hold: (n) => (n === 1 ? release.promise : null) });
      const { win, invoke } = store({ fetch, AbortController: abortable ? undefined : null });
      install(win, { key: "k", url: `${FILES}/a.exe` });
      await settle();
      win.receive({ veltoHalvek: 1, op: "cancel", key: "other" });
      await settle();
      win.receive({ veltoHalvek: 1, op: "cancel", key: "k" });
      await settle();
      release.resolve();
      await settle();
      const last = JSON.parse(replies(win).at(-1));
      assert.equal(last.state, "cancelled");
      assert.equal(last.reason, abortable ? "The operation was aborted." : "cancelled");
      assert.equal(fetch.requests[0].signal?.aborted ?? null, abortable ? true : null);
      assert.ok(fetch.reader.cancelled, "body left open");
      assert.deepEqual(invoke.commands(), ["velto_halvek_begin", "velto_halvek_cancel"]);
      assert.equal(replies(win).filter((r) => JSON.parse(r).op === "state").length, 2);
    });
  }
});

test("a cancel of a key that has no job does nothing", async () => {
  const { win, invoke } = store();
  win.receive({ veltoHalvek: 1, op: "cancel", key: "nothing" });
  await settle();
  expectReplies(win, []);
  assert.deepEqual(invoke.calls, []);
});

test("a cancel after the download does not stop the installer", async () => {
  const installing = deferred();
  const { win } = store({
    hostInvoke: shell({ velto_halvek_install: () => installing.promise }),
    fetch: server(),
  });
  install(win, { key: "k", url: `${FILES}/a.exe` });
  await settle();
  win.receive({ veltoHalvek: 1, op: "cancel", key: "k" });
  await settle();
  installing.resolve({ exit: 3 });
  await settle();
  assert.equal(JSON.parse(replies(win).at(-1)).reason, "installer exit 3");
});

test("an install that starts while another runs is refused and leaves the first alone", async () => {
  const release = deferred();
  const fetch = server({ bytes: bytesOf(2000), pieceSize: 1000, hold: (n) => (n === 1 ? release.promise : null) });
  const { win, invoke } = store({ fetch });
  install(win, { key: "a", url: `${FILES}/a.exe` });
  await settle();
  for (const key of ["b", "a"]) install(win, { key, url: `${FILES}/${key}.exe` });
  await settle();
  release.resolve();
  await settle();
  expectReplies(win, [
    state("a", "downloading"),
    state("b", "failed", { reason: "another install is running" }),
    // The running key is told its state, not failed.
    state("a", "downloading"),
    { op: "progress", key: "a", received: 2000, total: 2000, rate: 0 },
    state("a", "verifying"),
    state("a", "installing"),
    state("a", "installed", { path: "" }),
  ]);
  assert.equal(fetch.requests.length, 1);
  assert.deepEqual(
    invoke.commands().filter((c) => c !== "velto_halvek_chunk"),
    ["velto_halvek_begin", "velto_halvek_install"]
  );
  // Once it has ended the next install runs.
  install(win, { key: "b", url: `${FILES}/b.exe` });
  await settle();
  assert.equal(JSON.parse(replies(win).at(-1)).state, "installed");
});
