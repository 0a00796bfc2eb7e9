// Runs the joined bridge script in a fresh script context whose global is a small fake window.
import fs from "node:fs";
import vm from "node:vm";

export const SCRIPT_PATH = process.env.VELTO_BRIDGE_SCRIPT;
export const DOMAIN = process.env.VELTO_SERVICE_DOMAIN;
if (!SCRIPT_PATH || !DOMAIN) {
  throw new Error("VELTO_BRIDGE_SCRIPT and VELTO_SERVICE_DOMAIN must be set (run through ctest)");
}
export const SCRIPT = fs.readFileSync(SCRIPT_PATH, "utf8");
export const PANEL_ORIGIN = `https://app.${DOMAIN}`;

// Lets every pending promise job and immediate run.
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
}

// A deferred answer that a test settles by hand.
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// An invoke function that records its calls (arguments copied out of the script's realm) and
// answers from `answers[cmd]`: a function of the arguments, or a plain value. Without an
// entry the answer is null.
export function fakeInvoke(answers = {}) {
  const calls = [];
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: args === undefined ? undefined : structuredClone(args) });
    const answer = answers[cmd];
    if (typeof answer === "function") return answer(args);
    return Promise.resolve(answer === undefined ? null : answer);
  };
  invoke.calls = calls;
  invoke.commands = () => calls.map((c) => c.cmd);
  return invoke;
}

export class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}

class FakeElement {
  constructor(attributes) {
    this.attributes = { ...attributes };
  }
  getAttribute(name) {
    return Object.prototype.hasOwnProperty.call(this.attributes, name)
      ? this.attributes[name]
      : null;
  }
}

// Options:
//   href            the document's address
//   origin          the document's origin (default: the address's origin)
//   frame           "top" (default) or "sub"
//   referrer        document.referrer
//   panelUrl        window.__VL_PANEL_URL (omitted when undefined)
//   hostInvoke      public invoke at __VL_HOST__.core.invoke (null: no __VL_HOST__)
//   ipcInvoke       internal invoke at __VL_IPC__.invoke (null: no __VL_IPC__)
//   readyState      document.readyState (default "loading")
//   metas           attribute objects of the document's meta elements
//   sessionStorage  a storage object, or "throw" for a storage that cannot be used
//   name            window.name
//   fetch, AbortController, now (ms clock for Date.now and performance.now)
export function makeWindow(options = {}) {
  const href = options.href ?? `${PANEL_ORIGIN}/app/messenger?standalone=1`;
  const parsed = new URL(href);
  const listeners = {};
  const win = {};
  const clock = options.now ?? (() => 1_700_000_000_000);

  win.posted = []; // messages the script posted to its own window
  win.replaced = []; // addresses given to location.replace
  win.listeners = listeners;
  win.addEventListener = (type, fn) => {
    (listeners[type] ??= []).push(fn);
  };
  win.removeEventListener = (type, fn) => {
    listeners[type] = (listeners[type] ?? []).filter((f) => f !== fn);
  };
  win.dispatch = (type, event) => {
    for (const fn of [...(listeners[type] ?? [])]) fn(event);
  };
  // A message event as the page (or another window) would post it to this window.
  // The script sees its window as the context's global object, not as `win` itself.
  win.receive = (data, { origin = documentOrigin, source = win.self } = {}) => {
    win.dispatch("message", { data, origin, source });
  };
  win.postMessage = (data, targetOrigin) => {
    const copy = structuredClone(data);
    win.posted.push({ data: copy, targetOrigin });
    setImmediate(() => win.receive(structuredClone(data)));
  };
  const documentOrigin = options.origin ?? parsed.origin;
  win.origin = documentOrigin;
  win.location = {
    href,
    origin: parsed.origin,
    pathname: parsed.pathname,
    search: parsed.search,
    replace(url) {
      win.replaced.push(String(url));
    },
  };
  win.name = options.name ?? "";
  win.window = win;
  win.self = win;
  win.top = options.frame === "sub" ? { postMessage() {} } : win;

  win.frames = [];
  win.animationFrames = [];
  win.requestAnimationFrame = (fn) => {
    win.animationFrames.push(fn);
    return win.animationFrames.length;
  };
  win.timers = [];
  win.setTimeout = (fn, ms) => {
    win.timers.push({ fn, ms });
    return win.timers.length;
  };
  win.document = {
    readyState: options.readyState ?? "loading",
    referrer: options.referrer ?? "",
    metas: (options.metas ?? []).map((a) => new FakeElement(a)),
    getElementsByTagName(tag) {
      return tag.toLowerCase() === "meta" ? this.metas : [];
    },
  };

  if (options.sessionStorage === "throw") {
    Object.defineProperty(win, "sessionStorage", {
      get() {
        throw new Error("SecurityError: storage is disabled");
      },
    });
  } else {
    win.sessionStorage = options.sessionStorage ?? new FakeStorage();
  }

  if (options.hostInvoke !== null) {
    const invoke = options.hostInvoke ?? fakeInvoke();
    win.__VL_HOST__ = { core: { invoke }, event: {} };
  }
  if (options.ipcInvoke !== null) {
    win.__VL_IPC__ = { invoke: options.ipcInvoke ?? fakeInvoke() };
  }
  if (options.panelUrl !== undefined) win.__VL_PANEL_URL = options.panelUrl;

  win.URL = URL;
  win.btoa = btoa;
  win.fetch = options.fetch ?? (() => Promise.reject(new TypeError("no network in tests")));
  if (options.AbortController !== null) {
    win.AbortController = options.AbortController ?? AbortController;
  }
  win.performance = { now: clock };
  win.Date = class extends Date {
    static now() {
      return clock();
    }
  };
  win.console = console;

  vm.createContext(win);
  win.self = vm.runInContext("this", win);
  win.run = () => vm.runInContext(SCRIPT, win, { filename: "bridge_script.js" });
  return win;
}

// makeWindow, then run the script once.
export function loadBridge(options) {
  const win = makeWindow(options);
  win.run();
  return win;
}
