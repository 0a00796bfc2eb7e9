import assert from "node:assert/strict";
import { test } from "node:test";

import { PANEL_ORIGIN, makeWindow, settle } from "./harness.mjs";

const STORE = `${PANEL_ORIGIN}/app/halvek-desktop`;
const ROOT = `${PANEL_ORIGIN}/`;
const START = `${PANEL_ORIGIN}/app/messenger?standalone=1`;

const throwing = (what) => ({
  get() {
    throw new Error(`${what} cannot be read`);
  },
  configurable: true,
});

test("no section lets an exception escape while the document loads", async (t) => {
  const breakages = {
    "location cannot be read": (win) => Object.defineProperty(win, "location", throwing("location")),
    "no document": (win) => delete win.document,
    "document.readyState cannot be read": (win) =>
      Object.defineProperty(win.document, "readyState", throwing("readyState")),
    "the referrer cannot be read": (win) =>
      Object.defineProperty(win.document, "referrer", throwing("referrer")),
    "addEventListener throws": (win) => {
      win.addEventListener = () => {
        throw new Error("no listeners");
      };
    },
    "no URL": (win) => delete win.URL,
    "top cannot be read": (win) => Object.defineProperty(win, "top", throwing("top")),
    "the host objects cannot be read": (win) => {
      Object.defineProperty(win, "__VL_HOST__", throwing("__VL_HOST__"));
      Object.defineProperty(win, "__VL_IPC__", throwing("__VL_IPC__"));
    },
    "postMessage throws": (win) => {
      win.postMessage = () => {
        throw new Error("detached");
      };
    },
    "origin cannot be read": (win) => Object.defineProperty(win, "origin", throwing("origin")),
    "no requestAnimationFrame": (win) => {
      delete win.requestAnimationFrame;
      win.document.readyState = "complete";
    },
    "location.replace throws": (win) => {
      win.location.replace = () => {
        throw new Error("navigation refused");
      };
    },
  };
  for (const href of [ROOT, STORE]) {
    for (const [name, breakIt] of Object.entries(breakages)) {
      await t.test(`${name} on ${new URL(href).pathname}`, async () => {
        const win = makeWindow({ href, panelUrl: START, sessionStorage: "throw" });
        breakIt(win);
        assert.doesNotThrow(() => win.run());
        await settle();
      });
    }
  }
});

test("the script sets no globals but its markers and the guard's function", () => {
  for (const href of [ROOT, STORE]) {
    const win = makeWindow({ href, panelUrl: START, readyState: "complete" });
    const before = new Set(Object.keys(win));
    win.run();
    const added = Object.keys(win).filter((k) => !before.has(k));
    assert.deepEqual(added.sort(), [
      "__VELTO_DESKTOP_BRIDGE_INSTALLED__",
      "__VELTO_DESKTOP__",
      "__VL_SCOPE_GUARD__",
      "__vlScopeTarget",
    ]);
  }
});
