import assert from "node:assert/strict";
import { test } from "node:test";

import { DOMAIN, FakeStorage, PANEL_ORIGIN, loadBridge, makeWindow } from "./harness.mjs";

const START = `${PANEL_ORIGIN}/app/messenger?standalone=1`;
const ROOT = `${PANEL_ORIGIN}/`;
const KEY = "velto.scope.bounce";

test("scopeTarget decides where a document is sent back", async (t) => {
  const at = (path) => `${PANEL_ORIGIN}${path}`;
  const cases = [
    // [start, here, referrer, sent back]
    [START, ROOT, "", true],
    [START, at(""), "", true],
    [START, at("/index.html"), "", true],
    [START, at("/index.htm"), "", true],
    [START, at("/home"), "", true],
    [START, at("/#auth"), "", true],
    [START, at("/home/"), "", false],
    [START, at("/?auth=1&next=/x"), "", false],
    [START, at("/?ticket"), "", false],
    [START, at("/index.html?velto_sso=abc"), "", false],
    ...["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"].map((p) => [
      START,
      at(`/?x=1&${p}=`),
      "",
      false,
    ]),
    [START, at("/?Auth=1"), "", true],
    [START, at("/app/messenger"), "", false],
    [START, at("/app/messenger/chat/5"), "", false],
    [START, at("/app/messenger/chat/5"), ROOT, false],
    [START, at("/app/messenger2"), "", false],
    [START, at("/app/messenger2"), ROOT, true],
    ...["/api/x", "/auth", "/photos", "/app/other"].flatMap((p) => [
      [START, at(p), "", false],
      [START, at(p), ROOT, true],
      [START, at(p), at("/home?x=1"), true],
      [START, at(p), at("/app/other"), false],
      [START, at(p), `https://elsewhere.${DOMAIN}/`, false],
      [START, at(p), "not a url", false],
    ]),
    [START, `https://other.${DOMAIN}/`, "", false],
    [START, `https://${DOMAIN}/`, "", false],
    [START, `http://app.${DOMAIN}/`, "", false],
    [START, `${PANEL_ORIGIN}:8443/`, "", false],
    [`${PANEL_ORIGIN}/app/browser`, ROOT, "", false],
    [`${PANEL_ORIGIN}/app/browser/x`, ROOT, ROOT, false],
    [`${PANEL_ORIGIN}/app/`, ROOT, "", false],
    [`${PANEL_ORIGIN}/apps/x`, ROOT, "", false],
    [`${PANEL_ORIGIN}/`, ROOT, "", false],
    ["not a url", ROOT, "", false],
    [START, "not a url", "", false],
    ["data:text/html,/app/x", "data:text/html,/", "", false],
  ];
  const win = loadBridge({ frame: "sub" });
  for (const [start, here, referrer, back] of cases) {
    await t.test(`${here} from ${referrer || "nowhere"} (start ${start})`, () => {
      const expected = back ? new URL(start).href : "";
      assert.equal(win.__vlScopeTarget(start, here, referrer), expected);
    });
  }
});

// One document load in a window whose session storage (and name) carry over between loads.
function load(href, { storage, clock, name = "", referrer = "", panelUrl = START } = {}) {
  return loadBridge({
    href,
    referrer,
    panelUrl,
    sessionStorage: storage ?? new FakeStorage(),
    now: clock ? () => clock.t : undefined,
    name,
  });
}

test("the guard sends the top document back with location.replace", () => {
  const storage = new FakeStorage();
  const win = load(ROOT, { storage, clock: { t: 1000 } });
  assert.deepEqual(win.replaced, [START]);
  assert.equal(storage.getItem(KEY), JSON.stringify({ n: 1, t: 1000 }));
});

test("the guard defines its function in every document but acts only where it should", () => {
  const cases = {
    "a sub-frame": { frame: "sub", panelUrl: START },
    "no start address": {},
    "an empty start address": { panelUrl: "" },
    "a start address that is not text": { panelUrl: new String(START) },
    "its own panel": { panelUrl: START, href: `${PANEL_ORIGIN}/app/messenger` },
  };
  for (const [name, { href = ROOT, ...options }] of Object.entries(cases)) {
    const storage = new FakeStorage();
    const win = loadBridge({ href, sessionStorage: storage, ...options });
    assert.deepEqual(win.replaced, [], name);
    assert.equal(storage.map.size, 0, name);
    assert.equal(win.__VL_SCOPE_GUARD__, true, name);
    assert.equal(typeof win.__vlScopeTarget, "function", name);
  }
});

test("the marker keeps a second run from acting", () => {
  const win = load(ROOT);
  win.location.replace = () => assert.fail("guard ran twice");
  win.run();
  assert.equal(win.replaced.length, 1);

  const marked = makeWindow({ href: ROOT, panelUrl: START });
  marked.__VL_SCOPE_GUARD__ = 1;
  marked.run();
  assert.deepEqual(marked.replaced, []);
  assert.equal(marked.__vlScopeTarget, undefined);
});

test("three returns within 15 s each, then the window stays; 15 s later it acts again", () => {
  const storage = new FakeStorage();
  const clock = { t: 50_000 };
  const returns = [];
  for (const step of [0, 5_000, 14_999, 1_000, 13_999, 1]) {
    clock.t += step;
    const win = load(ROOT, { storage, clock });
    returns.push([win.replaced.length, JSON.parse(storage.getItem(KEY))]);
  }
  assert.deepEqual(returns, [
    [1, { n: 1, t: 50_000 }],
    [1, { n: 2, t: 55_000 }],
    [1, { n: 3, t: 69_999 }],
    [0, { n: 3, t: 69_999 }], // refused: nothing written
    [0, { n: 3, t: 69_999 }], // 14,999 ms after the last return: still refused
    [1, { n: 1, t: 84_999 }], // 15 s after the last return: acts again
  ]);
});

test("the stored count is read only from a recent, well-formed value", () => {
  const now = 1_000_000;
  const cases = [
    // [stored, count read]
    [{ n: 2, t: now - 14_999 }, 2],
    [{ n: 2.9, t: now }, 2],
    [{ n: 3, t: now - 15_000 }, 0],
    [{ n: "2", t: now }, 0],
    [{ n: 2, t: String(now) }, 0],
    [{ n: 2 }, 0],
    [[2, now], 0],
    [7, 0],
    [null, 0],
  ];
  for (const [stored, count] of cases) {
    const storage = new FakeStorage({ [KEY]: JSON.stringify(stored) });
    const win = load(ROOT, { storage, clock: { t: now } });
    assert.deepEqual(win.replaced, [START], JSON.stringify(stored));
    assert.deepEqual(JSON.parse(storage.getItem(KEY)), { n: count + 1, t: now }, JSON.stringify(stored));
  }
});

test("without usable session storage the count travels in the address as vlb", async (t) => {
  const withVlb = (n) => `${PANEL_ORIGIN}/app/messenger?standalone=1&vlb=${n}`;
  const storages = {
    "storage that throws": () => "throw",
    "a stored value that is not JSON": () => new FakeStorage({ [KEY]: "{oops" }),
    "a refused write": () => {
      const s = new FakeStorage();
      s.setItem = () => {
        throw new Error("QuotaExceededError");
      };
      return s;
    },
  };
  for (const [name, make] of Object.entries(storages)) {
    await t.test(name, () => {
      // The launcher address keeps the parameter of the address it was sent to.
      let here = ROOT;
      let winName = "";
      const seen = [];
      for (let i = 0; i < 4; i++) {
        const win = load(here, { storage: make(), name: winName });
        seen.push(win.replaced[0] ?? "stayed");
        if (!win.replaced.length) break;
        here = `${ROOT}?${new URL(win.replaced[0]).search.slice(1)}`;
        winName = win.name;
      }
      assert.deepEqual(seen, [withVlb(1), withVlb(2), "stayed"]);
    });
  }
});

test("the vlb counter reads the first vlb number after ? or &", () => {
  const cases = [
    ["/?vlb=1", 1],
    ["/?a=1&vlb=1&vlb=5", 1],
    ["/?xvlb=5", 0],
    ["/?vlb=&vlb=1", 1],
    ["/?vlb=x", 0],
    ["/?vlb=2", "stayed"],
    ["/?vlb=99", "stayed"],
  ];
  for (const [path, count] of cases) {
    const win = load(`${PANEL_ORIGIN}${path}`, { storage: "throw" });
    const sent = win.replaced[0];
    if (count === "stayed") assert.equal(sent, undefined, path);
    else assert.equal(new URL(sent).searchParams.get("vlb"), String(count + 1), path);
  }
});

test("a launcher address that drops vlb still ends after two returns", () => {
  let winName = "";
  const clock = { t: 10_000 };
  const seen = [];
  for (let i = 0; i < 5; i++) {
    const win = load(ROOT, { storage: "throw", name: winName, clock });
    seen.push(win.replaced.length);
    winName = win.name;
    clock.t += 1_000;
  }
  assert.deepEqual(seen, [1, 1, 0, 0, 0]);
  clock.t += 15_000;
  assert.equal(load(ROOT, { storage: "throw", name: winName, clock }).replaced.length, 1);
});

test("the fallback leaves a window name of the page's own alone", () => {
  const win = load(ROOT, { storage: "throw", name: "page-name" });
  assert.equal(win.name, "page-name");
  assert.equal(win.replaced.length, 1);
});

test("a navigation that throws does not escape", () => {
  for (const storage of [new FakeStorage(), "throw"]) {
    const win = makeWindow({ href: ROOT, panelUrl: START, sessionStorage: storage });
    let tried = 0;
    win.location.replace = () => {
      tried++;
      throw new Error("navigation refused");
    };
    win.run();
    assert.equal(tried, 1);
  }
});
