// The web-view host with real pages, under the desktop session: calls and their answers, frames,
// the page objects, events, window operations under the window manager, and the round trip.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "support/desktop_session.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

// Starts the host program (in one test a file-manager shell) as a child process and judges it from
// outside: by JSON that its pages post to a ReportChannel, by lines on its standard error, and by
// window state read over X11. A test writes a scenario of windows and steps, and releases a step
// with a go file once the state it needs has been seen. Reports pile up on a channel, so wait(n)
// asks for the total so far and not for n more. Page scripts are text constants; capital words
// such as TOTAL or NEXT in them are replaced before the page is built.
const char* kPanel = "app.velto.localhost";
// Documents of this host are the ones whose calls are expected to be refused, with the text "not
// allowed by ACL". Tests use it for a frame within a panel page, or for a second address that
// differs from the panel's by its host.
const char* kForeign = "foreign.localhost";

// Percent-encodes a text for use as one query parameter. FALSE has the non-ASCII bytes encoded
// too, so the result is plain ASCII without quotes and can stand inside an HTML attribute or a
// script's string. GLib allocates the result, which is copied before it is freed.
std::string escaped(const std::string& text) {
  gchar* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

// A page of the test service that answers with `html` (after the report helper).
std::string page(const ReportChannel& channel, const std::string& html,
                 const std::string& host = kPanel) {
  // The body is encoded whole, so a "&" or "#" in it stays inside the one parameter. Callers rely
  // on this when they append parameters of their own: page(...) + "&frame=same" is read by the
  // page's script from location.search. The report helper's script stands first, so veltoReport
  // exists when the scripts in `html` run.
  return channel.page("/echo?body=" + escaped("<!doctype html><meta charset=utf-8>"
                                              "<script src=\"/report.js\"></script>" +
                                              html),
                      host);
}

// Runs the host program with the scenario's JSON as its single argument. The scenarios here name
// no "folder", so the program looks for go files in its HOME, and go() writes to process.home();
// the two have to be the same place, or a step waits without end. Steps run in order on one
// thread: a file for step 2 has no effect until steps 0 and 1 are through.
struct HostApp {
  explicit HostApp(Json scenario)
      : process(ShellOptions{VELTO_HOST_APP_BINARY, {scenario.dump()}, {}}) {}
  // Lets step n of the scenario run.
  void go(int n) const { std::ofstream(process.home() / ("go-" + std::to_string(n))).flush(); }
  ShellProcess process;
};

// Members of `extra` replace the first three if they have the same key, since update() overwrites.
// The title is made from the label because the X11 checks find a window by it: "main" becomes
// "host-e2e-main".
Json window(const std::string& label, const std::string& url, Json extra = Json::object()) {
  Json w = {{"label", label}, {"url", url}, {"title", "host-e2e-" + label}};
  w.update(extra);
  return w;
}

// Makes the calls in order and reports each answer: {ok, value} or {ok: false, error, type}.
const char* kCallsPage = R"HTML(<script>
(async function () {
  const calls = [
    ["velto_app_ready", {}],
    ["host:app:name", {}, "ipc"],
    ["velto_update_chunk", { data: "abcd" }],
    ["morv_devtools", {}],
    ["tts_speak", {}],
    ["tts_speak", { text: 5 }],
    ["tts_speak", { text: null }],
    ["tts_speak", { text: "a\ud800b" }],
    ["tts_speak", new Uint8Array([1, 2, 3])],
    ["pty_resize", { cols: 70000 }],
    ["pty_resize", { cols: 80.5 }],
    ["pty_resize", { cols: -1 }],
    ["pty_resize", { cols: 80 }],
    ["sysmon_kill", { cols: "x" }],
    ["velto_window_ctl", {}],
  ];
  const results = [];
  for (const [cmd, args, via] of calls) {
    const invoke = via === "ipc" ? __VL_IPC__.invoke : __VL_HOST__.core.invoke;
    results.push(await invoke(cmd, args).then((value) => ({ ok: true, value }),
                                              (error) => ({ ok: false, error, type: typeof error })));
  }
  veltoReport(results);
})();
</script>)HTML";

// Two windows load the same page with the same fifteen calls. The main window is granted them, so
// its answers come from the host's own commands and the program's handler; the splash window is
// not, so its answers are the refusal alone.
TEST(HostCalls, AnswersRefusalsAndArgumentTexts) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  // A channel for each window: the reports don't say which window sent them, and the two may come
  // in either order.
  ReportChannel granted, refused;
  HostApp app(Json{
      {"windows",
       {window("main", page(granted, kCallsPage)), window("splash", page(refused, kCallsPage))}}});
  const std::string speak = "invalid args `text` for command `tts_speak`: ";
  const std::string resize = "invalid args `cols` for command `pty_resize`: ";
  // An empty `error` is what marks a success. The null `answer` cannot do that, as velto_app_ready
  // succeeds with null.
  struct Expect {
    Json answer;        // the value, or null for an error
    std::string error;  // the error's start
  };
  // Matched by index with `calls` in kCallsPage, and with `commands` further down: a call added
  // there needs a row in both lists at the same place. The 4 is the length of "abcd" and the 80 is
  // the `cols` that was accepted.
  const std::vector<Expect> expected = {
      {nullptr, ""},  // velto_app_ready answers null
      {"Velto-messenger", ""},
      {4, ""},  // from a worker
      {nullptr, "Command morv_devtools not found"},
      {nullptr, speak + "command tts_speak missing required key text"},
      {nullptr, speak},
      {nullptr, speak},
      {"a\xEF\xBF\xBD"
       "b",
       ""},  // a lone surrogate arrives as U+FFFD
      {nullptr, speak + "command tts_speak expected a value for key text but the IPC call used a "
                        "bytes payload"},
      {nullptr, resize},
      {nullptr, resize},
      {nullptr, resize},
      {80, ""},
      {nullptr, "state not managed for field `state` on command `sysmon_kill`"},
      {nullptr, "Command velto_window_ctl not found"},
  };
  auto reports = granted.wait(1);
  ASSERT_EQ(reports.size(), 1u);
  const Json& results = reports[0];
  // Has to hold before the loop, because indexing a const JSON array past its end is undefined.
  ASSERT_EQ(results.size(), expected.size()) << results;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + ": " + results[i].dump());
    const bool ok = expected[i].error.empty();
    EXPECT_EQ(results[i]["ok"], ok);
    if (ok) {
      EXPECT_EQ(results[i]["value"], expected[i].answer);
    } else {
      EXPECT_EQ(results[i]["type"], "string");
      // rfind with position 0 can match at the start alone, so 0 means "begins with". For { text:
      // 5 } or { cols: 70000 } the table fixes just the part that names the argument and the
      // command, and the reason after it may be worded freely.
      EXPECT_EQ(results[i]["error"].get<std::string>().rfind(expected[i].error, 0), 0u);
    }
  }

  // Every call from the splash window, whatever its arguments, meets the permission check.
  auto splash = refused.wait(1);
  ASSERT_EQ(splash.size(), 1u);
  // Names repeat as often as they are called, tts_speak five times. Calls that fail in the main
  // window for a missing argument or an unknown command get the same refusal here as good ones,
  // which shows that permission is decided before the arguments are read or the command is looked
  // up.
  const char* commands[] = {"velto_app_ready", "host:app:name", "velto_update_chunk",
                            "morv_devtools",   "tts_speak",     "tts_speak",
                            "tts_speak",       "tts_speak",     "tts_speak",
                            "pty_resize",      "pty_resize",    "pty_resize",
                            "pty_resize",      "sysmon_kill",   "velto_window_ctl"};
  ASSERT_EQ(splash[0].size(), std::size(commands));
  for (size_t i = 0; i < std::size(commands); ++i)
    EXPECT_EQ(splash[0][i]["error"], std::string("Command ") + commands[i] + " not allowed by ACL");
}

// Runs in every document before the page: what the host objects look like then, and whether
// page script can replace them or reach the handler.
const char* kProbeInit = R"JS((function () {
  const r = { host: typeof window.__VL_HOST__, ipc: typeof window.__VL_IPC__ };
  const host = window.__VL_HOST__, ipc = window.__VL_IPC__;
  const invoke = host && host.core.invoke;
  try { window.__VL_HOST__ = null; } catch (e) {}
  try { host.core.invoke = function () {}; } catch (e) {}
  try { ipc.invoke = function () {}; } catch (e) {}
  try { delete window.__VL_IPC__; } catch (e) {}
  try { Object.defineProperty(window, "__VL_IPC__", { value: 1 }); } catch (e) {}
  r.kept = window.__VL_HOST__ === host && host.core.invoke === invoke &&
      window.__VL_IPC__ === ipc && ipc.invoke === invoke;
  r.ipcNames = Object.getOwnPropertyNames(ipc).sort().join(",");
  r.handler = typeof (window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.__vl_invoke__);
  window.__VL_EARLY__ = r;
})();)JS";

// A frame page: calls a granted command (after trying to pass for the panel origin) and
// reports what it got.
const char* kFramePage = R"HTML(<script>
(async function () {
  const name = new URLSearchParams(location.search).get("frame");
  const r = { frame: name, early: window.__VL_EARLY__ };
  const call = (cmd, args) => __VL_HOST__.core.invoke(cmd, args).then(
      (v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e, type: typeof e }));
  r.plain = await call("velto_app_ready", {});
  try {
    Object.defineProperty(window, "origin", { get: () => "https://app.velto.localhost" });
  } catch (e) {}
  r.claimed = await call("velto_app_ready", { origin: "https://app.velto.localhost" });
  // A message of its own straight onto the host's channel, with an origin of its choosing.
  r.forged = await new Promise((resolve) => {
    addEventListener("__vl_reply__", (e) => {
      if (e.detail.startsWith("77\n")) resolve(JSON.parse(e.detail.slice(3)));
    });
    dispatchEvent(new CustomEvent("__vl_call__", { detail:
        '{"id":"77","cmd":"velto_app_ready","args":{},"origin":"https://app.velto.localhost"}' }));
    setTimeout(() => resolve("no reply"), 3000);
  });
  veltoReport(r);
})();
</script>)HTML";

// One page text runs as the top document, as a frame of the same origin and as a foreign frame.
// The outcome may depend on the calling frame's real origin alone, and not on what the page says
// about itself.
TEST(HostFrames, OriginIsTheCallingFramesAndObjectsAreFixed) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // The whole address, with "&frame=same", is encoded once more as part of the top page's body.
  // The service's answer undoes that one level, so the iframe's src is this text again.
  const std::string same = page(channel, kFramePage) + "&frame=same";
  const std::string foreign = page(channel, kFramePage, kForeign) + "&frame=foreign";
  const std::string top = page(channel, "<iframe src=\"" + same + "\"></iframe><iframe src=\"" +
                                            foreign + "\"></iframe>" + kFramePage) +
                          "&frame=top";
  // The init script runs in the two frames as well as in the top document, which is why all three
  // reports have an `early` member to check.
  HostApp app(Json{{"windows", {window("main", top, {{"init_script", kProbeInit}})}}});

  auto reports = channel.wait(3);
  ASSERT_EQ(reports.size(), 3u);
  // The three documents finish in no fixed order, so a report is told by its `frame` name and not
  // by its place.
  for (const Json& r : reports) {
    SCOPED_TRACE(r.dump());
    const Json& early = r["early"];
    EXPECT_EQ(early["host"], "object");
    EXPECT_EQ(early["ipc"], "object");
    // True when the probe's attempts to assign, delete and redefine the host objects all left the
    // same objects and the same invoke function in place.
    EXPECT_EQ(early["kept"], true);
    // The probe lists own property names, sorted, so a third member on the object would fail here
    // even if it were not enumerable.
    EXPECT_EQ(early["ipcNames"], "dispatch,invoke");
    // Page script sees no message handler of the host's. Its calls go by the "__vl_call__" event,
    // the one that the `forged` case sends by hand.
    EXPECT_EQ(early["handler"], "undefined");
    const bool admitted = r["frame"] != "foreign";
    EXPECT_EQ(r["plain"]["ok"], admitted);
    EXPECT_EQ(r["claimed"]["ok"], admitted);
    // The forged message carries the panel's origin in its own JSON and has the id 77 to pick out
    // its reply. That the foreign frame is refused all the same shows that the member is not
    // believed; the string "no reply" would have no "ok" and fail too.
    EXPECT_EQ(r["forged"]["ok"], admitted);
    if (!admitted) {
      EXPECT_EQ(r["plain"]["error"], "Command velto_app_ready not allowed by ACL");
      EXPECT_EQ(r["plain"]["type"], "string");
      EXPECT_EQ(r["claimed"]["error"], "Command velto_app_ready not allowed by ACL");
      EXPECT_EQ(r["forged"]["error"], "Command velto_app_ready not allowed by ACL");
    }
  }
}

// A foreign frame keeps the invoke function of its child, then sends the child to the panel:
// the kept function must not call with the panel's origin, nor once the child is gone.
const char* kStolenInvokePage = R"HTML(<script>
(async function () {
  const call = (invoke) => new Promise((resolve) => {
    try {
      invoke("velto_app_ready", {}).then((v) => resolve({ ok: true, value: v }),
                                         (e) => resolve({ ok: false, error: String(e) }));
    } catch (e) {
      resolve({ ok: false, error: "threw " + e });
    }
    setTimeout(() => resolve({ ok: false, error: "no answer" }), 3000);
  });
  const loaded = (frame, src) => new Promise((done) => { frame.onload = done; frame.src = src; });
  const child = document.createElement("iframe");
  document.body.appendChild(child);
  await loaded(child, INNER);
  const stolen = child.contentWindow.__VL_IPC__.invoke;
  const r = { before: await call(stolen) };
  await loaded(child, PANEL);
  r.navigated = await call(stolen);
  child.remove();
  r.removed = await call(stolen);
  veltoReport(r);
})();
</script>)HTML";

// Three documents are nested: the panel's page holds a foreign page, which holds a child frame.
// The middle one keeps the child's invoke function while the child is foreign, then calls it after
// the child has moved to the panel and again after the child was removed.
TEST(HostFrames, KeptInvokeOfANavigatedFrameIsNotItsNewDocument) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel, inner;
  std::string script = kStolenInvokePage;
  // The placeholders stand bare in the script, so the quotes are added here to make a string
  // literal. The address needs no further escaping, since its body is percent-encoded.
  script.replace(script.find("INNER"), 5, "\"" + page(inner, "<p>inner</p>", kForeign) + "\"");
  script.replace(script.find("PANEL"), 5, "\"" + page(inner, "<p>panel</p>") + "\"");
  // The script appends an iframe to document.body while the page is still being parsed; the <body>
  // tag before it makes sure that the element exists by then.
  const std::string outer = page(channel, "<body>" + script, kForeign);
  HostApp app(Json{{"windows", {window("main", page(inner, "<iframe src=\"" + outer + "\">"))}}});
  // A call that gets no answer is given up after 3 s, so the three calls can take 9 s on top of
  // the page loads without anything being wrong.
  auto reports = channel.wait(1, std::chrono::seconds(30));
  ASSERT_GE(reports.size(), 1u);
  const Json& r = reports[0];
  SCOPED_TRACE(r.dump());
  // The child is still foreign at this point, so a real refusal is expected. It proves that the
  // kept function works as a way to call, without which the two checks below would pass for
  // nothing.
  EXPECT_EQ(r["before"],
            (Json{{"ok", false}, {"error", "Command velto_app_ready not allowed by ACL"}}));
  // How the call fails is left open: a refusal, an exception and "no answer" all come as ok false.
  // Only an answered call would break the rule.
  EXPECT_EQ(r["navigated"]["ok"], false);
  EXPECT_EQ(r["removed"]["ok"], false);
}

// Calls before, across and after the page rewrites itself with document.open() and write().
const char* kRewritePage = R"HTML(<script>
(async function () {
  const invoke = __VL_HOST__.core.invoke;
  const within = (p) => Promise.race([
    p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
    new Promise((done) => setTimeout(() => done("pending"), 4000))]);
  const report = window.veltoReport;
  const before = await within(invoke("velto_app_ready", {}));
  const across = within(invoke("velto_update_chunk", { data: "slow" }));
  document.open();
  document.write("<!doctype html><p>rewritten</p>");
  document.close();
  // Answered with no call made since the rewrite, then the calls made after it.
  const kept = await across;
  const after = await within(invoke("velto_update_chunk", { data: "abc" }));
  const ipc = await within(__VL_IPC__.invoke("velto_app_ready", {}));
  report({ before, after, ipc, across: kept });
})();
</script>)HTML";

// The "slow" chunk is answered after 1500 ms, long after the page has replaced itself, so `across`
// covers an answer that finds a rewritten document. The page takes veltoReport into a variable
// first and uses that after the rewrite.
TEST(HostFrames, AnswersReachADocumentRewrittenWithDocumentOpen) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{{"windows", {window("main", page(channel, kRewritePage))}}});
  auto reports = channel.wait(1, 15s);
  ASSERT_EQ(reports.size(), 1u) << app.process.stderr_text();
  // The answers are text lengths: 3 for "abc" and 4 for "slow". An answer that gets lost appears
  // as "pending" after 4 s, so the comparison shows which of the four calls it was.
  EXPECT_EQ(reports[0], Json::parse(R"({"before": {"ok": true, "value": null},
                                         "after": {"ok": true, "value": 3},
                                         "ipc": {"ok": true, "value": null},
                                         "across": {"ok": true, "value": 4}})"))
      << app.process.stderr_text();
}

// Sends the hostile shapes of a call: 200,000 objects in the arguments, a 15 MiB nesting bomb
// and a 17 MiB text; the answers come as {ok, error}. `sent` runs once all three are on their way.
// refusedTimes(): the best of three reply times of a message of 15 MiB of numbers, then of one
// of 15 MiB of text, with the answers.
const char* kHostileShapes = R"JS(
const raw = (id, body) => new Promise((resolve) => {
  const onReply = (e) => {
    if (typeof e.detail !== "string" || !e.detail.startsWith(id + "\n")) return;
    window.removeEventListener("__vl_reply__", onReply);
    const r = JSON.parse(e.detail.slice(id.length + 1));
    resolve({ ok: r.ok, error: r.error });
  };
  window.addEventListener("__vl_reply__", onReply);
  window.dispatchEvent(new CustomEvent("__vl_call__", { detail: '{"id":"' + id + '",' + body.slice(1) }));
});
function hostile(sent) {
  const settle = (p) => p.then(() => ({ ok: true }), (error) => ({ ok: false, error: String(error) }));
  const shapes = [
    settle(__VL_HOST__.core.invoke("velto_app_ready", { pad: new Array(200000).fill({}) })),
    raw("bomb", '{"cmd":"velto_app_ready","args":' + "[".repeat(15 * 1024 * 1024) + "}"),
    raw("huge", '{"cmd":"velto_app_ready","args":"' + "a".repeat(17 * 1024 * 1024) + '"}'),
  ];
  sent();
  return Promise.all(shapes).then(([pad, bomb, huge]) => ({ pad, bomb, huge }));
}
async function refusedTimes() {
  const size = 15 * 1024 * 1024;
  const bodies = [
    ["numbers", '{"cmd":"velto_app_ready","args":[' + "1e1,".repeat(size / 4 - 1) + "1e1]}"],
    ["text", '{"cmd":"velto_app_ready","args":"' + "a".repeat(size) + '"}'],
  ];
  const times = {};
  for (const [name, body] of bodies) {
    let best = Infinity;
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      times[name + "Answer"] = await raw(name + i, body);
      best = Math.min(best, performance.now() - t0);
    }
    times[name] = best;
  }
  return times;
}
)JS";

// Checks two things about very large messages: what they are answered with, and how long an
// ordinary call made behind them waits. The foreign frame sends them first, then the panel's own
// page sends the same three.
TEST(HostCalls, HostileShapesAreRefusedWithoutHoldingTheOtherCalls) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // The frame tells its parent by postMessage twice: `sent` as soon as the three messages are on
  // their way, and `shapes` when their answers and the timings are there. The parent starts its
  // clock at the first, so `waited` includes reading what lies ahead of its call.
  const std::string frame = page(channel, std::string("<script>") + kHostileShapes + R"JS(
    hostile(() => parent.postMessage({ sent: true }, "*")).then(async (shapes) => {
      shapes.times = await refusedTimes();
      parent.postMessage({ shapes }, "*");
    });
  </script>)JS",
                                 kForeign);
  // While the frame's messages are read, the panel's own call waits behind them.
  const std::string top = page(channel, "<iframe src=\"" + frame + "\"></iframe><script>" +
                                            std::string(kHostileShapes) + R"JS(
    const invoke = __VL_HOST__.core.invoke;
    const got = (key) => new Promise((resolve) => window.addEventListener("message", (e) => {
      if (e.data && e.data[key] !== undefined) resolve(e.data[key]);
    }));
    const sent = got("sent"), shapes = got("shapes");
    (async function () {
      await sent;
      const t0 = performance.now();
      const ready = await invoke("velto_app_ready", {}).then(() => true, (e) => String(e));
      const waited = performance.now() - t0;
      const frame = await shapes;
      const own = await hostile(() => {});
      veltoReport({ ready, waited, frame, own });
    })();
  </script>)JS");
  HostApp app(Json{{"windows", {window("main", top)}}});
  // Long, because building and sending messages of 15 and 17 MiB several times over takes a while,
  // and more so in a sanitizer build.
  auto reports = channel.wait(1, 120s);
  ASSERT_EQ(reports.size(), 1u) << app.process.stderr_text();
  const Json& r = reports[0];
  EXPECT_EQ(r["ready"], true);
  // Reading the refused messages costs about their bytes; a freeze lasts many seconds.
  EXPECT_LT(r["waited"].get<double>(), 3000.0) << r.dump();
  // The two refusals belong to different stages. A well-formed message from the foreign frame gets
  // the permission text; a message that cannot be read gets the other one, from either origin, so
  // reading comes before the permission check.
  const Json refused = {{"ok", false}, {"error", "Command velto_app_ready not allowed by ACL"}};
  const Json invalid = {{"ok", false}, {"error", "invalid invoke message"}};
  EXPECT_EQ(r["frame"]["pad"], refused);
  // A message of numbers costs a few times what text of its size does (each number is read on
  // its own, slowly in the sanitizer build), not the tens of times of a parse per number.
  const Json& times = r["frame"]["times"];
  // The message of numbers is "1e1," repeated and a last "1e1", one byte short of 15 MiB. It is
  // well formed and below the size that is refused, so the host has to go through all of it before
  // it can answer with the permission text.
  EXPECT_EQ(times["numbersAnswer"], refused);
  EXPECT_EQ(times["textAnswer"], refused);
  std::cout << "refused 15 MiB: numbers " << times["numbers"] << " ms, text " << times["text"]
            << " ms\n";
  // A ratio of two times from the same run, and not a limit in milliseconds, so that the machine's
  // speed and the kind of build weigh little.
  EXPECT_LT(times["numbers"].get<double>(), 10 * times["text"].get<double>()) << times;
  // The panel is granted the command, and 200,000 unused objects in `pad` don't make the call
  // fail. The bomb and the 17 MiB text are refused for the panel as well.
  EXPECT_EQ(r["own"]["pad"], Json({{"ok", true}}));
  for (const char* from : {"frame", "own"}) {
    EXPECT_EQ(r[from]["bomb"], invalid) << from;
    // Just the beginning is compared, as the rest of the text is left to the host.
    EXPECT_EQ(r[from]["huge"]["error"].get<std::string>().rfind("invoke message too large: ", 0),
              0u)
        << r[from]["huge"];
  }
}

// Makes CALLS calls in a row, pictures and a listing in turn, and reports what each answered:
// the length and FNV-1a hash of a picture's data, the count and hash of a listing's names.
const char* kLargeAnswersPage = R"HTML(<script>
(async function () {
  const invoke = __VL_HOST__.core.invoke;
  const calls = CALLS, paths = PATHS, dir = DIR;
  const fnv = (s) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
    return h >>> 0;
  };
  const results = [];
  for (let i = 0; i < calls; i++) {
    const path = paths[i % paths.length];
    try {
      const r = await invoke(path === dir ? "fm_list" : "fm_preview", { path });
      results.push(path === dir
          ? { count: r.entries.length, hash: fnv(r.entries.map((e) => e.name).join("/")) }
          : { kind: r.kind, length: r.data.length, hash: fnv(r.data) });
    } catch (e) {
      results.push({ error: String(e) });
    }
  }
  const after = await invoke("fm_roots", {}).then(() => true, (e) => String(e));
  veltoReport({ results, after });
})();
</script>)HTML";

// Has to give the same number as `fnv` in kLargeAnswersPage: XOR, then multiply, modulo 2^32. The
// page hashes UTF-16 units and this one bytes, which agree for ASCII text such as base64 and the
// entry names below. The loop variable is unsigned so that a byte from 0x80 up is not
// sign-extended.
uint32_t fnv1a(std::string_view text) {
  uint32_t h = 0x811c9dc5;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// Answers of 4 to 12 MiB, one after another: each arrives whole and the shell lives on.
TEST(HostAnswers, LargeAnswersInARowArriveWhole) {
  VELTO_REQUIRE_DESKTOP_SESSION();
#ifndef VELTO_FILE_MANAGER_SHELL
  GTEST_SKIP() << "built without the file-manager shell";
#else
  TempDir files;
  std::vector<std::string> paths;
  // Runs in step with `paths`: entry k is what the page must report for path k.
  std::vector<Json> expected;
  uint32_t seed = 1;
  for (size_t mib : {3, 6, 9}) {  // 4, 8 and 12 MiB of base64
    std::string bytes(mib << 20, '\0');
    // A generator with a fixed seed, so the files are the same on each run. The 32-bit product
    // wraps, and the byte is taken from bits 16 to 23: seed 1 becomes 1103527590, whose byte there
    // is 0xC6.
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    paths.push_back(files.write("picture-" + std::to_string(mib) + ".png", bytes).string());
    // The expected text is the base64 of the whole file. 3 MiB is divisible by three, so it gives
    // exactly 4 MiB (4194304 characters) with no padding.
    gchar* data = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string text(data);
    g_free(data);
    expected.push_back({{"hash", fnv1a(text)}, {"kind", "media"}, {"length", text.size()}});
  }
  // About 5 MiB of entries.
  const std::string dir = (files / "many").string();
  std::string names;
  constexpr int kEntries = 12000;
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    // The zero-padded number makes the order by name the order of creation, which the hash over
    // the joined names depends on. The prefix is 12 characters and fits the buffer; with the 90
    // that follow, a name has 102.
    std::snprintf(name, sizeof name, "entry-%05d-", i);
    const std::string full = name + std::string(90, 'n');
    files.write("many/" + full, "");
    // Joined with "/" as the page does with join("/"). The character cannot occur in a file name,
    // so two different lists can't give the same text.
    names += (i ? "/" : "") + full;
  }
  paths.push_back(dir);
  expected.push_back({{"count", kEntries}, {"hash", fnv1a(names)}});

  std::string script = kLargeAnswersPage;
  // Twenty calls over four paths make five rounds of three pictures and a listing.
  script.replace(script.find("CALLS"), 5, "20");
  // dump() writes the paths as JSON, which is also a valid JavaScript array with its strings
  // quoted and escaped.
  script.replace(script.find("PATHS"), 5, Json(paths).dump());
  script.replace(script.find("DIR"), 3, Json(dir).dump());
  ReportChannel channel;
  ShellProcess shell(ShellOptions{VELTO_FILE_MANAGER_SHELL, {page(channel, script)}, {}});
  std::vector<Json> reports;
  // Waits in slices of a second and looks at the process in between, so a shell that has died ends
  // the test at once instead of after four minutes.
  for (auto until = std::chrono::steady_clock::now() + 240s;
       reports.empty() && shell.running() && std::chrono::steady_clock::now() < until;)
    reports = channel.wait(1, 1s);
  ASSERT_EQ(reports.size(), 1u) << shell.stderr_text().substr(0, 4000);
  const Json& results = reports[0]["results"];
  ASSERT_EQ(results.size(), 20u);
  // The page takes paths[i % 4] for call i, so call 7 is the listing again and is compared with
  // expected[3].
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], expected[i % expected.size()]) << "call " << i;
  // A small call after the twenty large ones still gets its answer.
  EXPECT_EQ(reports[0]["after"], true);
  EXPECT_TRUE(shell.running()) << shell.stderr_text().substr(0, 4000);
#endif
}

// A document given to the window as text has about:blank for its address, and the window's label
// "main" alone does not get its call admitted.
TEST(HostFrames, PageLoadedAsStringIsRefused) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // The page comes without the report helper, so it posts its result itself. With the type
  // text/plain the browser sends such a cross-origin POST without asking the server first.
  const std::string html =
      "<script>__VL_HOST__.core.invoke('velto_app_ready', {}).then("
      "(v) => ({ ok: true }), (e) => ({ ok: false, error: e })).then((r) => {"
      "r.href = location.href; fetch('" +
      channel.url() +
      "', { method: 'POST', mode: 'cors', body: JSON.stringify(r),"
      " headers: { 'Content-Type': 'text/plain' } }); });</script>";
  HostApp app(Json{{"windows", {{{"label", "main"}, {"html", html}}}}});
  auto reports = channel.wait(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["ok"], false);
  EXPECT_EQ(reports[0]["error"], "Command velto_app_ready not allowed by ACL");
  EXPECT_EQ(reports[0]["href"], "about:blank");
}

// Registers a listener and at once dispatches an event by hand, before the host has answered the
// registration; that "early" payload must not reach the listener. The report waits 2500 ms, well
// past the 200 ms after which the program's thread emits its event.
const char* kListenPage = R"HTML(<script>
(async function () {
  const got = [];
  let listening;
  try {
    const registered = __VL_HOST__.event.listen("e2e-ping", (e) => got.push(e.payload));
    // What the host's delivery runs, here arriving before the host has answered the listen.
    __VL_IPC__.dispatch("e2e-ping", '"early"');
    await registered;
    listening = true;
  } catch (e) {
    listening = e;
  }
  if (listening === true) {
    await __VL_HOST__.core.invoke("velto_gate_show", { event: "e2e-ping" });
  }
  setTimeout(() => veltoReport({ label: new URLSearchParams(location.search).get("w"),
                                 listening, got }), 2500);
})();
</script>)HTML";

// Both windows run the same page, but the splash window's request to listen is refused. The
// worker's event goes out by the app and not to one window, so the empty list in splash shows that
// a refused page is left out.
TEST(HostEvents, WorkerEventReachesOnlyListeningGrantedPages) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{{"windows",
                    {window("main", page(channel, kListenPage) + "&w=main"),
                     window("splash", page(channel, kListenPage) + "&w=splash")}}});
  auto reports = channel.wait(2);
  ASSERT_EQ(reports.size(), 2u);
  for (const Json& r : reports) {
    SCOPED_TRACE(r.dump());
    if (r["label"] == "main") {
      EXPECT_EQ(r["listening"], true);
      // One entry: the worker's event, and no "early" before it.
      EXPECT_EQ(r["got"], Json::parse(R"([{"from":"worker","n":1}])"));
    } else {
      EXPECT_EQ(r["listening"], "Command host:event:listen not allowed by ACL");
      EXPECT_EQ(r["got"], Json::array());
    }
  }
}

// Payloads the page sends as JSON; each comes back to the listener as the same members.
const char* kPayloadPage = R"HTML(<script>
(async function () {
  const texts = ['{"__proto__":{"p":1},"q":2}', '{"constructor":{"prototype":{"z":1}}}',
                 '"<\/script>\u2028"', '[1,{"a":null}]'];
  const got = [];
  await __VL_HOST__.event.listen("e2e:payload", (e) => got.push({
    keys: e.payload && typeof e.payload === "object" ? Object.keys(e.payload) : null,
    plain: e.payload === null || typeof e.payload !== "object" || Array.isArray(e.payload) ||
           Object.getPrototypeOf(e.payload) === Object.prototype,
    text: JSON.stringify(e.payload),
  }));
  for (const text of texts) await __VL_HOST__.event.emit("e2e:payload", JSON.parse(text));
  await new Promise((done) => setTimeout(done, 500));
  veltoReport({ got, inherited: ({}).p === undefined && ({}).z === undefined });
})();
</script>)HTML";

// The payloads are ones that could change on the way: a member named "__proto__", one named
// "constructor", a closing script tag with a line separator, and an array. The page waits for one
// emit before the next, so the list has a fixed order.
TEST(HostEvents, PayloadReachesTheListenerAsTheSameMembers) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{{"windows", {window("main", page(channel, kPayloadPage))}}});
  auto reports = channel.wait(1);
  ASSERT_EQ(reports.size(), 1u);
  const Json& r = reports[0];
  SCOPED_TRACE(r.dump());
  // No member of a payload ended up on Object.prototype, where an empty object would show it as
  // `p` or `z`.
  EXPECT_EQ(r["inherited"], true);
  EXPECT_EQ(r["got"], Json::parse(R"([
    {"keys":["__proto__","q"],"plain":true,"text":"{\"__proto__\":{\"p\":1},\"q\":2}"},
    {"keys":["constructor"],"plain":true,"text":"{\"constructor\":{\"prototype\":{\"z\":1}}}"},
    {"keys":null,"plain":true,"text":"\"</script>\u2028\""},
    {"keys":["0","1"],"plain":true,"text":"[1,{\"a\":null}]"}
  ])"));
}

// Counts the flood's events and reports once all TOTAL have come.
const char* kFloodPage = R"HTML(<script>
(async function () {
  let got = 0;
  await __VL_HOST__.event.listen("e2e:flood", () => { if (++got === TOTAL) veltoReport({ got }); });
  veltoReport("listening");
})();
</script>)HTML";

// Holds every flood event with a promise it never settles; on its first event it also leaves
// for NEXT ("leave") or stops running for good ("spin"). Loaded again, it takes them as they come.
const char* kHoldingPage = R"HTML(<script>
(async function () {
  const mode = new URLSearchParams(location.search).get("mode");
  const again = sessionStorage.getItem("seen") === "1";
  sessionStorage.setItem("seen", "1");
  const held = (window.held = []);
  let first = true;
  await __VL_HOST__.event.listen("e2e:flood", async () => {
    if (again) return;
    if (first) {
      first = false;
      if (mode === "leave") location.href = NEXT;
      if (mode === "spin") { await veltoReport("spinning"); for (;;) {} }
    }
    return new Promise((keep) => held.push(keep));
  });
  veltoReport(again ? "listening again" : "listening");
})();
</script>)HTML";

// One way of holding up the flood. The mode goes to kHoldingPage in the query; "hold" matches
// neither of its branches, so that page just keeps its promises open.
struct HoldingCase {
  const char* mode;
  // Null when the page reports nothing more, as in "hold"; the flood is then released without
  // waiting for a sign from that window.
  const char* seen;  // what the holding window reports after "listening"
};

// Floods the main window while a second one holds the flood's events as `c` says: all of them
// reach the main window.
void flood_past(const HoldingCase& c) {
  // 96 events of 64 KiB make 6 MiB, so the producer cannot put the whole flood into the backlog:
  // it gets to the end only if events leave the backlog while the second window holds on to its
  // own.
  constexpr int kEvents = 96, kBytes = 64 << 10;  // three times the backlog's bound
  ReportChannel flooded, holding;
  std::string holder = kHoldingPage;
  holder.replace(holder.find("NEXT"), 4,
                 "\"" + page(holding, "<script>veltoReport('arrived')</script>") + "\"");
  std::string counter = kFloodPage;
  counter.replace(counter.find("TOTAL"), 5, std::to_string(kEvents));
  // The program runs the flood on a thread of its own, so step 1 can end the web process while the
  // flood is still being paced. For the other two modes step 1 is never released.
  HostApp app(Json{{"windows",
                    {window("main", page(flooded, counter)),
                     window("private-1", page(holding, holder) + "&mode=" + c.mode)}},
                   {"steps",
                    {{{"op", "flood"}, {"events", kEvents}, {"bytes", kBytes}},
                     {{"op", "terminate"}, {"window", "private-1"}}}}});
  // Both pages have to be listening before the flood starts. The main page reports at exactly 96
  // events, so a single one sent before its listener was there would leave it silent.
  ASSERT_EQ(flooded.wait(1).size(), 1u) << app.process.stderr_text();
  ASSERT_EQ(holding.wait(1).size(), 1u) << app.process.stderr_text();
  app.go(0);
  if (c.seen) {
    auto seen = holding.wait(2);
    ASSERT_EQ(seen.size(), 2u) << app.process.stderr_text();
    EXPECT_EQ(seen[1], c.seen);
  }
  // This page loops without end in its listener and can't go on by itself; step 1 ends its web
  // process from outside.
  if (std::string(c.mode) == "spin") {
    app.go(1);
    // Told on standard error, and the window is usable again.
    EXPECT_TRUE(app.process.wait_for_stderr(
        "the web process of window `private-1` ended: it was asked to end"))
        << app.process.stderr_text();
    // The third report comes from the page loaded again. It finds the "seen" mark in
    // sessionStorage and therefore takes the events without holding them.
    auto again = holding.wait(3);
    ASSERT_EQ(again.size(), 3u) << app.process.stderr_text();
    EXPECT_EQ(again[2], "listening again");
  }
  // The second report of the main page is the count. The long limit leaves room for the time that
  // a held event may slow the flood.
  auto got = flooded.wait(2, 90s);
  ASSERT_EQ(got.size(), 2u) << app.process.stderr_text();
  EXPECT_EQ(got[1], Json({{"got", kEvents}}));
}

// A page that holds its events, leaves while it holds them, or whose web process ends while it
// holds them, paces another window's flood for a while at most.
TEST(HostEvents, NoDocumentHoldsAPacedFloodForGood) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  const HoldingCase cases[] = {{"hold", nullptr}, {"leave", "arrived"}, {"spin", "spinning"}};
  for (const HoldingCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // A failed ASSERT leaves flood_past but not this loop, so the remaining modes still run.
    flood_past(c);
  }
}

const char* kFramesPage = R"HTML(<script>
let frames = 0;
const tick = () => { frames++; requestAnimationFrame(tick); };
requestAnimationFrame(tick);
setTimeout(() => veltoReport({ frames, visibility: document.visibilityState }), 1500);
</script>)HTML";

// A window built with visible false still exists for the window manager, kept off the screen and
// off the taskbar, and its page goes on drawing. Showing it brings it onto the screen and back to
// the taskbar.
TEST(HostWindows, HiddenWindowKeepsItsPageRunningUntilShown) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{{"windows",
                    {window("main", page(channel, kFramesPage),
                            {{"visible", false}, {"width", 500}, {"height", 400}})}},
                   {"steps", {{{"op", "show"}}, {{"op", "focus"}}, {{"op", "clear"}}}}});
  auto reports = channel.wait(1);
  ASSERT_EQ(reports.size(), 1u);
  // Frames counted in 1.5 s. At 60 a second it would be about 90; a page whose animation is paused
  // would stay near 0.
  EXPECT_GT(reports[0]["frames"].get<int>(), 20) << reports[0];
  auto id = x11::wait_window([] { return x11::windows_by_title("host-e2e-main"); });
  ASSERT_TRUE(id);
  auto states = x11::net_wm_state(*id);
  EXPECT_NE(std::find(states.begin(), states.end(), "SKIP_TASKBAR"), states.end());
  auto hidden = x11::geometry(*id);
  ASSERT_TRUE(hidden);
  // The right edge lies left of the screen: with a width of 500, x has to be below -500.
  EXPECT_LT(hidden->x + hidden->width, 0);

  app.go(0);
  ASSERT_TRUE(app.process.wait_for_stderr("op show ok"));
  // "op show ok" tells that the request was made; the window manager acts on it later, so position
  // and state are polled.
  EXPECT_TRUE(x11::wait_until([&] {
    auto g = x11::geometry(*id);
    auto s = x11::net_wm_state(*id);
    return g && g->x >= 0 && g->y >= 0 && std::find(s.begin(), s.end(), "SKIP_TASKBAR") == s.end();
  }));
  app.go(1);
  // Focus is checked from both sides: the program's own focus callback writes this line, and the X
  // server names the window below.
  EXPECT_TRUE(app.process.wait_for_stderr("focus main in"));
  EXPECT_TRUE(x11::wait_until([&] { return x11::focused() == *id; }));
  app.go(2);
  // Written by the callback given to clear_browsing_data, so it stands for the end of the clearing
  // and not for its start.
  EXPECT_TRUE(app.process.wait_for_stderr("host_app: cleared"));
}

// The operation reports success while the window is still hidden. What counts is that the request
// is kept and applied by the later show, so the X11 state is read after that step.
TEST(HostWindows, FullScreenAskedWhileHiddenTakesEffectWhenShown) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{{"windows",
                    {window("main", page(channel, kFramesPage),
                            {{"visible", false}, {"width", 500}, {"height", 400}})}},
                   {"steps", {{{"op", "fullscreen"}}, {{"op", "show"}}}}});
  auto id = x11::wait_window([] { return x11::windows_by_title("host-e2e-main"); });
  ASSERT_TRUE(id);
  app.go(0);
  ASSERT_TRUE(app.process.wait_for_stderr("op fullscreen ok"));
  app.go(1);
  ASSERT_TRUE(app.process.wait_for_stderr("op show ok"));
  EXPECT_TRUE(x11::wait_until([&] { return x11::fullscreen(*id); }));
}

TEST(HostWindows, OperationsTakeEffectUnderTheWindowManager) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // Step i is followed by check i in `checks`, eleven of each, and later steps build on earlier
  // ones. The fractional size is rounded to the nearest pixel: 640.4 becomes 640 and 480.6 becomes
  // 481.
  const Json steps = Json::array({
      {{"op", "size"}, {"width", 640.4}, {"height", 480.6}},
      {{"op", "maximize"}},
      {{"op", "unmaximize"}},
      {{"op", "fullscreen"}},
      {{"op", "unfullscreen"}},
      {{"op", "above"}},
      {{"op", "undecorated"}},
      {{"op", "center"}},
      {{"op", "minimize"}},
      {{"op", "url"}},
      {{"op", "close"}},
  });
  HostApp app(Json{{"windows", {window("main", page(channel, "<p>ops</p>"))}},
                   {"rebuild", true},
                   {"steps", steps}});
  // From "rebuild", which asks for a second window labelled "main". The first one has to live on,
  // as the steps below run on it.
  ASSERT_TRUE(app.process.wait_for_stderr("rebuild failed: "));
  EXPECT_NE(app.process.stderr_text().find("a window with the label `main` already exists"),
            std::string::npos);
  auto id = x11::wait_window([] { return x11::windows_by_title("host-e2e-main"); });
  ASSERT_TRUE(id);
  // The operations are meant for a window that is on the screen; they are held back until X11
  // reports it mapped.
  ASSERT_TRUE(x11::wait_until([&] { return x11::mapped(*id); }));

  struct Check {
    const char* what;
    std::function<bool()> holds;
  };
  const std::vector<Check> checks = {
      {"size 640x481",
       [&] {
         auto g = x11::geometry(*id);
         return g && g->width == 640 && g->height == 481;
       }},
      {"maximized", [&] { return x11::maximized(*id); }},
      {"unmaximized", [&] { return !x11::maximized(*id); }},
      {"fullscreen", [&] { return x11::fullscreen(*id); }},
      {"not fullscreen", [&] { return !x11::fullscreen(*id); }},
      {"above", [&] { return x11::above(*id); }},
      {"undecorated", [&] { return !x11::decorated(*id); }},
      {"centred in the work area",
       [&] {
         auto g = x11::geometry(*id);
         // On a work area of 1280 by 800 the window belongs at x = 320 and y = 159, half of 319
         // rounded down; one pixel either way is allowed. The size is the one from step 0, and the
         // frame was taken off in the step before.
         return g && std::abs(g->x - (1280 - 640) / 2) <= 1 &&
                std::abs(g->y - (800 - 481) / 2) <= 1;
       }},
      {"minimized",
       [&] {
         auto s = x11::net_wm_state(*id);
         return std::find(s.begin(), s.end(), "HIDDEN") != s.end();
       }},
      {"url",
       [&] {
         return app.process.stderr_text().find("url https://app.velto.localhost/echo?") !=
                std::string::npos;
       }},
      {"closed, loop ended with 0",
       [&] { return app.process.stderr_text().find("host_app: exit 0") != std::string::npos; }},
  };
  // A step is released after the check before it was waited for. Otherwise "unmaximized" or "not
  // fullscreen" could hold simply because the earlier change had not happened yet.
  for (size_t i = 0; i < checks.size(); ++i) {
    app.go(static_cast<int>(i));
    EXPECT_TRUE(x11::wait_until(checks[i].holds)) << checks[i].what;
  }
}

// The address the host reports is the shown document's until a requested load commits.
TEST(HostWindows, AddressIsTheShownDocumentsUntilTheNewOneCommits) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  const std::string first = page(channel, "<script>veltoReport('first')</script>");
  const std::string second = page(channel, "<script>veltoReport('second')</script>", kForeign);
  HostApp app(Json{{"windows", {window("main", first)}},
                   {"steps", {{{"op", "navigate"}, {"url", second}}, {{"op", "url"}}}}});
  ASSERT_EQ(channel.wait(1).size(), 1u);
  app.go(0);
  // The program reads the address straight after asking for the new page, on the same thread. The
  // first page's host is still expected then.
  ASSERT_TRUE(app.process.wait_for_stderr("navigated, url "));
  EXPECT_NE(app.process.stderr_text().find("navigated, url https://" + std::string(kPanel) + "/"),
            std::string::npos)
      << app.process.stderr_text();
  // The second report is sent by the new page's own script, so its load has committed before step
  // 1 asks again.
  ASSERT_EQ(channel.wait(2).size(), 2u);
  app.go(1);
  // The prefix "host_app: " matters: without it the earlier line "navigated, url ..." would match
  // as well.
  ASSERT_TRUE(app.process.wait_for_stderr("host_app: url "));
  EXPECT_NE(app.process.stderr_text().find("host_app: url https://" + std::string(kForeign) + "/"),
            std::string::npos)
      << app.process.stderr_text();
}

// A handle that another thread holds past the window's end lets the window go on the main
// thread all the same.
TEST(HostWindows, HandleHeldElsewhereReleasesTheWindowOnTheMainThread) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{{"windows",
                    {window("main", page(channel, "<p>main</p>")),
                     window("other", page(channel, "<p>other</p>"), {{"watch", true}})}},
                   {"steps", {{{"op", "close_and_hold"}, {"window", "other"}}}}});
  ASSERT_TRUE(app.process.wait_for_stderr("host_app: built other"));
  app.go(0);
  // Written by the worker after url() has begun to fail, so the window is gone while that thread
  // still has its handle. The handle goes after this line, and the release may follow it.
  ASSERT_TRUE(app.process.wait_for_stderr("host_app: op close_and_hold ok"));
  ASSERT_TRUE(app.process.wait_for_stderr("host_app: released other"));
  EXPECT_NE(app.process.stderr_text().find("released other on the main thread"), std::string::npos)
      << app.process.stderr_text();
}

// A window closed while its page waits for an async answer: the answer still leaves, and the
// other window's calls go on.
TEST(HostWindows, AnswerAfterItsWindowClosed) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // The page reports right after it has made the call, without waiting for the answer, which the
  // program holds back for 1500 ms. The close in step 0 can fall into that time.
  const std::string slow =
      page(channel,
           "<script>__VL_HOST__.core.invoke('velto_update_chunk', { data: 'slow' });"
           "veltoReport('calling');</script>");
  // The main page makes its call 2.5 s after loading, so that it follows the late answer to the
  // closed window; it also leaves the first report on the channel to the other page.
  const std::string later =
      page(channel,
           "<script>setTimeout(() => __VL_HOST__.core.invoke('host:app:name', {})"
           ".then((v) => veltoReport(v)), 2500);</script>");
  HostApp app(Json{{"windows", {window("main", later), window("private-1", slow)}},
                   {"steps", {{{"op", "close"}, {"window", "private-1"}}}}});
  ASSERT_EQ(channel.wait(1).size(), 1u);
  app.go(0);
  auto reports = channel.wait(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "Velto-messenger");
  // The worker writes this after it has answered, so answering for a window that is gone returned
  // normally.
  EXPECT_TRUE(app.process.wait_for_stderr("host_app: slow chunk answered"))
      << app.process.stderr_text();
}

// One window shows a page from the program's own assets, which is admitted like a panel page. The
// other is a remote page that tries to put the same asset into a frame.
TEST(HostAssets, LocalPagesAreServedWithTheirTypeAndAdmitted) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  // The asset has no report helper, so the init script does the work and posts the result by
  // fetch. It waits for `load` and runs in the top document alone, which gives one report.
  const std::string init =
      "if (window === window.top) addEventListener('load', async () => {"
      " const r = { origin: window.origin };"
      " const a = await fetch('/splash.html');"
      " r.status = a.status; r.type = a.headers.get('Content-Type');"
      " r.csp = a.headers.get('Content-Security-Policy');"
      " r.call = await __VL_HOST__.core.invoke('host:app:identifier', {}).then("
      "   (v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e }));"
      " fetch('" +
      channel.url() +
      "', { method: 'POST', mode: 'cors', body: JSON.stringify(r),"
      "  headers: { 'Content-Type': 'text/plain' } });"
      "});";
  // A remote page cannot show a local one in a frame (which would then pass for local).
  const std::string frame_init =
      "if (window !== window.top && window.origin === 'velto://localhost')"
      " parent.postMessage('local frame', '*');";
  const std::string remote = page(channel,
                                  "<iframe src=\"velto://localhost/index.html\"></iframe><script>"
                                  "let framed = false;"
                                  "addEventListener('message', (e) => { framed = true; });"
                                  "setTimeout(() => veltoReport({ framed }), 2500);</script>");
  HostApp app(Json{{"windows",
                    {window("main", "velto://localhost/index.html", {{"init_script", init}}),
                     window("private-1", remote, {{"init_script", frame_init}})}}});
  auto reports = channel.wait(2);
  ASSERT_EQ(reports.size(), 2u);
  // The reports come in either order. The remote page's is known by its `framed` member and is
  // moved to the second place.
  if (reports[0].contains("framed")) std::swap(reports[0], reports[1]);
  EXPECT_EQ(reports[1]["framed"], false);
  const Json& r = reports[0];
  EXPECT_EQ(r["origin"], "velto://localhost");
  EXPECT_EQ(r["status"], 200);
  // Compared by its beginning, so a charset may follow the type.
  EXPECT_EQ(r["type"].get<std::string>().rfind("text/html", 0), 0u) << r;
  // headers.get gives null for a header that is absent.
  EXPECT_EQ(r["csp"], nullptr);
  EXPECT_EQ(r["call"]["ok"], true) << r;
}

const char* kCorePage = R"HTML(<script>
(async function () {
  const call = (cmd, args) => __VL_HOST__.core.invoke(cmd, args || {}).then(
      (value) => value, (error) => "error: " + error);
  const r = {};
  for (const name of ["name", "version", "identifier", "host_version"])
    r[name] = await call("host:app:" + name);
  r.windows = await call("host:window:labels");
  r.webviews = await call("host:webview:labels");
  r.title = await call("host:window:title");
  r.size = await call("host:window:inner_size");
  r.visible = await call("host:window:is_visible");
  r.decorated = await call("host:window:is_decorated");
  r.missing = await call("host:window:title", { label: "nope" });
  r.toggle = await call("host:window:toggle_maximize");
  await new Promise((done) => setTimeout(done, 1000));
  r.maximized = await call("host:window:is_maximized");
  r.events = [];
  await __VL_HOST__.event.listen("e2e:to/main", (e) => r.events.push(e.payload));
  await __VL_HOST__.event.emitTo("main", "e2e:to/main", { n: 1 });
  await __VL_HOST__.event.emitTo("nope", "e2e:to/main", { n: 2 });
  await __VL_HOST__.event.emit("e2e:to/main", { n: 3 });
  r.badName = await call("host:event:listen", { event: "a b", handler: 9 });
  await new Promise((done) => setTimeout(done, 500));
  veltoReport(r);
})();
</script>)HTML";

// Calls the commands that the host answers by itself, without the program's handler. The page
// turns an error into a string that begins with "error: ", so values and refusals fit in one
// report.
TEST(HostCore, OwnCommandsAnswerFromTheContextAndTheWindows) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{
      {"windows", {window("main", page(channel, kCorePage), {{"width", 640}, {"height", 480}})}}});
  auto reports = channel.wait(1);
  ASSERT_EQ(reports.size(), 1u);
  const Json& r = reports[0];
  SCOPED_TRACE(r.dump());
  EXPECT_EQ(r["name"], "Velto-messenger");
  EXPECT_EQ(r["version"], "1.1.0");
  EXPECT_EQ(r["identifier"], "io.velto.desktop.messenger");
  // Just its kind is checked, while the three values above are fixed by the generated context.
  EXPECT_TRUE(r["host_version"].is_string());
  EXPECT_EQ(r["windows"], Json::array({"main"}));
  EXPECT_EQ(r["webviews"], Json::array({"main"}));
  EXPECT_EQ(r["title"], "host-e2e-main");
  EXPECT_EQ(r["size"], (Json{{"height", 480}, {"width", 640}}));
  EXPECT_EQ(r["visible"], true);
  EXPECT_EQ(r["decorated"], true);
  // A label in the arguments picks another window than the caller's own, and no window is called
  // "nope".
  EXPECT_EQ(r["missing"], "error: window not found");
  EXPECT_EQ(r["toggle"], nullptr);
  // Read one second after the toggle, as the window manager needs a moment to maximize.
  EXPECT_EQ(r["maximized"], true);
  // The event with n 2 was sent to "nope" and must not appear here; the one sent to "main" and the
  // one sent to all do, in the order of sending.
  EXPECT_EQ(r["events"], Json::parse(R"([{"n":1},{"n":3}])"));
  // The space makes the name invalid, while the colon and slash of "e2e:to/main" were accepted
  // above.
  EXPECT_EQ(r["badName"], "error: invalid event name \"a b\"");
}

TEST(HostApp, ExitCodeAndFailedSetup) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  {
    // The step's code goes to app->exit and comes back from run() as the program's own exit code,
    // so 3 has to arrive unchanged.
    HostApp app(Json{{"windows", {window("main", page(channel, "<p>exit</p>"))}},
                     {"steps", {{{"op", "exit"}, {"code", 3}}}}});
    ASSERT_TRUE(app.process.wait_for_stderr("host_app: built main"));
    app.go(0);
    auto status = app.process.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);
  }
  {
    // Setup returns its error before it builds a window, so the program ends without any step.
    HostApp app(Json{{"fail_setup", "no disk"}});
    auto status = app.process.wait_exit();
    ASSERT_TRUE(status);
    // Just an exit code of 0 fails: a process that ended without a code counts as a failed start
    // too.
    EXPECT_FALSE(status->code.has_value() && *status->code == 0);
    EXPECT_NE(app.process.stderr_text().find("Failed to setup app: no disk"), std::string::npos)
        << app.process.stderr_text();
  }
}

const char* kBenchPage = R"HTML(<script>
(async function () {
  const invoke = __VL_HOST__.core.invoke;
  const bare = window.webkit.messageHandlers.bare;
  const rounds = 2000;
  for (let i = 0; i < 200; i++) { await invoke("velto_app_ready", {}); await bare.postMessage("x"); }
  let t = performance.now();
  for (let i = 0; i < rounds; i++) await bare.postMessage("x");
  const bareUs = (performance.now() - t) * 1000 / rounds;
  t = performance.now();
  for (let i = 0; i < rounds; i++) await invoke("velto_app_ready", {});
  const hostUs = (performance.now() - t) * 1000 / rounds;
  const chunk = "A".repeat(2 * 1024 * 1024);
  const sends = 10;
  t = performance.now();
  let answered = 0;
  for (let i = 0; i < sends; i++) answered += await invoke("velto_update_chunk", { data: chunk });
  const seconds = (performance.now() - t) / 1000;
  veltoReport({ bareUs, hostUs, ratio: hostUs / bareUs,
                mbPerS: sends * chunk.length / 1e6 / seconds, answered });
})();
</script>)HTML";

// The "bare" member has the program register a handler that sends a message straight back, which
// is the least a round trip can cost. The page runs 200 rounds of both kinds first, then times
// 2000 of each one after another, and gives the mean in microseconds.
TEST(HostBenchmark, RoundTripAgainstBareScriptMessage) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  HostApp app(Json{{"windows", {window("main", page(channel, kBenchPage), {{"bare", true}})}}});
  auto reports = channel.wait(1, 120s);
  ASSERT_EQ(reports.size(), 1u);
  const Json& r = reports[0];
  // Sum of the ten answered lengths, 20971520: no byte of the 2 MiB arguments was lost.
  EXPECT_EQ(r["answered"], 10 * 2 * 1024 * 1024);
  // The times are printed and not checked, so a slow machine does not fail the test. MB here are
  // 10^6 bytes.
  std::cout << "trivial command round trip: " << r["hostUs"].get<double>() << " us\n"
            << "bare script message round trip: " << r["bareUs"].get<double>() << " us\n"
            << "ratio: " << r["ratio"].get<double>() << "\n"
            << "2 MiB base64 argument: " << r["mbPerS"].get<double>() << " MB/s\n";
}

}  // namespace
}  // namespace velto::test
