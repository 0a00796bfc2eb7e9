// Program-store install bridge: on the store's panel pages, answers the store's "veltoHalvek"
// window messages: the list of installed programs, program starts, and installs whose download
// is streamed into the shell in Base64 chunks.
(function () {
  "use strict";
  try {
    var STORE_PATH = "/app/halvek-desktop";
    var SERVICE_DOMAIN = "@VELTO_SERVICE_DOMAIN@";
    var CHUNK_BYTES = 2097152;
    var PROGRESS_MS = 500;
    var SIZE_TOLERANCE = 4096;
    // Bytes per btoa call: a multiple of 3, so the pieces join into one Base64 text.
    var BASE64_SLICE = 3 * 8192;
    var BUSY_REASON = "another install is running";
    var BAD_NAME_REASON = "bad file name";
    var NOT_OURS_REASON = "not a Velto address";

    var path = window.location.pathname;
    if (path !== STORE_PATH && path.indexOf(STORE_PATH + "/") !== 0) return;
    if (!window.__VL_HOST__ && !window.__VL_IPC__) return;

    var origin = window.location.origin;
    var address = new RegExp(
      "^https://([a-z0-9-]+\\.)*" + SERVICE_DOMAIN.replace(/\./g, "\\.") + "/",
      "i"
    );
    var jobs = new Map();

    function noop() {}

    function now() {
      try {
        if (typeof performance !== "undefined" && typeof performance.now === "function") {
          return performance.now();
        }
      } catch (e) {
        // fall back to the wall clock
      }
      return Date.now();
    }

    // The public invoke, else the internal one, looked up at each call.
    function inv(cmd, args) {
      var payload = args || {};
      try {
        var api = window.__VL_HOST__;
        if (api && api.core && typeof api.core.invoke === "function") {
          return Promise.resolve(api.core.invoke(cmd, payload));
        }
        var ipc = window.__VL_IPC__;
        if (ipc && typeof ipc.invoke === "function") {
          return Promise.resolve(ipc.invoke(cmd, payload));
        }
      } catch (e) {
        return Promise.reject(e);
      }
      return Promise.reject(new Error("no shell"));
    }

    function reply(fields) {
      try {
        var message = { veltoHalvekReply: 1 };
        for (var name in fields) message[name] = fields[name];
        window.postMessage(message, origin);
      } catch (e) {
        // the page cannot be told
      }
    }

    function asText(value) {
      try {
        return String(value);
      } catch (e) {
        return "";
      }
    }

    function reasonOf(error) {
      try {
        if (error && typeof error.message === "string") return error.message;
      } catch (e) {
        // use the value itself
      }
      return asText(error);
    }

    function isOurs(url) {
      return address.test(url);
    }

    function toBase64(bytes) {
      var parts = [];
      for (var i = 0; i < bytes.length; i += BASE64_SLICE) {
        parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_SLICE))));
      }
      return parts.join("");
    }

    function fileNameOf(url, key) {
      var name = url.split("?")[0];
      name = name.slice(name.lastIndexOf("/") + 1);
      if (!name) name = asText(key) + ".exe";
      return decodeURIComponent(name);
    }

    // Content-Length counts the bytes as sent: the file's length only when the body is not
    // encoded. A cross-origin response hides Content-Encoding unless the server exposes it, so
    // there an absent encoding says nothing, and the length is not taken.
    function expectedTotal(response, size) {
      var headers = response.headers;
      var encoding = headers ? headers.get("content-encoding") : null;
      var readable = encoding !== null || response.type === "basic";
      if (readable && (encoding === null || encoding.trim().toLowerCase() === "identity")) {
        var length = Number(headers.get("content-length"));
        if (length > 0 && isFinite(length)) return length;
      }
      return size > 0 ? size : 0;
    }

    async function download(job, key, url, filename, size, kind) {
      var reader = null;
      var response = null;
      try {
        var options = { credentials: "include" };
        if (job.controller) options.signal = job.controller.signal;
        // Redirects are followed: the address test is the requested address's.
        response = await fetch(url, options);
        if (!(response.status >= 200 && response.status <= 299) || !response.body) {
          throw new Error("download " + response.status);
        }
        var total = expectedTotal(response, size);
        var received = 0;
        var lastTime = now();
        var lastReceived = 0;
        var pieces = [];
        var buffered = 0;

        var flush = async function () {
          if (!buffered) return;
          var joined = new Uint8Array(buffered);
          var offset = 0;
          for (var i = 0; i < pieces.length; i++) {
            joined.set(pieces[i], offset);
            offset += pieces[i].byteLength;
          }
          pieces = [];
          buffered = 0;
          await inv("velto_halvek_chunk", { data: toBase64(joined) });
        };

        // Taken before begin, so that every failure from here on releases the body.
        reader = response.body.getReader();
        await inv("velto_halvek_begin", { filename: filename, total: total || null });
        for (;;) {
          if (job.cancelled) throw new Error("cancelled");
          var read = await reader.read();
          if (read.done) {
            reader = null;
            await flush();
            break;
          }
          var piece = read.value;
          pieces.push(piece);
          buffered += piece.byteLength;
          received += piece.byteLength;
          var at = now();
          if (at - lastTime >= PROGRESS_MS) {
            var rate = ((received - lastReceived) * 1000) / (at - lastTime);
            lastTime = at;
            lastReceived = received;
            reply({ op: "progress", key: key, received: received, total: total, rate: rate });
          }
          if (buffered >= CHUNK_BYTES) await flush();
        }

        reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });
        job.state = "verifying";
        reply({ op: "state", key: key, state: "verifying" });
        if (size !== 0 && Math.abs(received - size) > SIZE_TOLERANCE) {
          throw new Error("size differs from the catalogue");
        }
        job.state = "installing";
        reply({ op: "state", key: key, state: "installing" });
        var answer = await inv("velto_halvek_install", { kind: kind });
        finish(key, job);
        if (answer && answer.exit === 0) {
          var installed = typeof answer.path === "string" ? answer.path : "";
          reply({ op: "state", key: key, state: "installed", path: installed });
        } else {
          var code = answer && answer.exit !== undefined && answer.exit !== null ? answer.exit : "?";
          reply({ op: "state", key: key, state: "failed", reason: "installer exit " + code });
        }
      } catch (error) {
        var cancelled = job.cancelled;
        finish(key, job);
        // The transfer ends here: its body is released and the request aborted.
        try {
          if (reader) reader.cancel().then(noop, noop);
          else if (response && response.body && typeof response.body.cancel === "function")
            response.body.cancel().then(noop, noop);
        } catch (e) {
          // the stream is gone already
        }
        try {
          if (job.controller) job.controller.abort();
        } catch (e) {
          // nothing left to abort
        }
        inv("velto_halvek_cancel", {}).then(noop, noop);
        reply({
          op: "state",
          key: key,
          state: cancelled ? "cancelled" : "failed",
          reason: reasonOf(error),
        });
      }
    }

    function finish(key, job) {
      if (jobs.get(key) === job) jobs.delete(key);
    }

    function install(request) {
      var key = request.key;
      var url = request.url === undefined || request.url === null ? "" : asText(request.url);
      try {
        url = new URL(url, window.location.href).href;
      } catch (e) {
        // kept as given; the address test refuses it
      }
      if (!isOurs(url)) {
        reply({ op: "state", key: key, state: "failed", reason: NOT_OURS_REASON });
        return;
      }
      // The shell has one download slot: a second file would be mixed into the first. The same
      // key again is told where its running install is, which goes on untouched.
      var running = jobs.get(key);
      if (running) {
        reply({ op: "state", key: key, state: running.state });
        return;
      }
      if (jobs.size > 0) {
        reply({ op: "state", key: key, state: "failed", reason: BUSY_REASON });
        return;
      }
      var filename;
      try {
        filename = fileNameOf(url, key);
      } catch (e) {
        reply({ op: "state", key: key, state: "failed", reason: BAD_NAME_REASON });
        return;
      }
      var job = { cancelled: false, controller: null, state: "downloading" };
      try {
        if (typeof AbortController === "function") job.controller = new AbortController();
      } catch (e) {
        job.controller = null;
      }
      jobs.set(key, job);
      var size = Number(request.size);
      if (!isFinite(size)) size = 0;
      var kind = request.kind === undefined || request.kind === null || request.kind === "" ? null : request.kind;
      reply({ op: "state", key: key, state: "downloading" });
      download(job, key, url, filename, size, kind).then(noop, noop);
    }

    function cancel(key) {
      var job = jobs.get(key);
      if (!job) return;
      job.cancelled = true;
      try {
        if (job.controller) job.controller.abort();
      } catch (e) {
        // the download ends at its next read
      }
    }

    window.addEventListener("message", function (event) {
      try {
        if (event.source !== window) return;
        var data = event.data;
        if (!data || data.veltoHalvek !== 1) return;
        var op = data.op;
        if (op === "hello") {
          reply({ op: "hello", ok: true });
        } else if (op === "installed") {
          inv("velto_halvek_installed", {}).then(
            function (apps) {
              reply({ op: "installed", id: data.id, apps: apps === undefined || apps === null ? [] : apps });
            },
            function () {
              reply({ op: "installed", id: data.id, apps: [] });
            }
          );
        } else if (op === "launch") {
          var target = data.path === undefined || data.path === null ? "" : asText(data.path);
          inv("velto_halvek_launch", { path: target }).then(
            function () {
              reply({ op: "launched", id: data.id });
            },
            function (refusal) {
              reply({ op: "launched", id: data.id, error: asText(refusal) });
            }
          );
        } else if (op === "cancel") {
          cancel(data.key);
        } else if (op === "install") {
          install(data);
        }
      } catch (e) {
        // a bad message never reaches the page as an error
      }
    });

    reply({ op: "hello", ok: true });
  } catch (e) {
    // the bridge never breaks a page
  }
})();
