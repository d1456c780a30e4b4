// The page reads /stream itself (fetch and a multipart reader) rather than
// through an <img>: so it knows each picture's capture time (X-Timestamp-Ns),
// decodes the newest part only, and measures capture to decode on the
// server's clock (offset taken from /status's now_ns over the shortest of a
// few round trips). The reading, decoding and drawing run in a worker that
// owns the canvas, away from the page's thread and its layout and painting.
// It reconnects by itself, and shows "no signal" when no picture came for
// three frame intervals (0.3 to 0.8 s).
#include "serve_page.hpp"

namespace serve {

const std::string &page_html() {
  static const std::string html = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>framefeed camera</title>
<style>
  html, body { margin: 0; background: #15171a; color: #e8e8e8;
    font: 15px/1.4 system-ui, sans-serif; }
  header { display: flex; flex-wrap: wrap; gap: 6px 22px; align-items: baseline;
    padding: 10px 16px; background: #202328; }
  header h1 { font-size: 16px; margin: 0 12px 0 0; font-weight: 600; }
  .figure { color: #9aa3ad; }
  .figure b { color: #fff; font-weight: 600; font-variant-numeric: tabular-nums; }
  main { position: relative; margin: 12px auto; width: fit-content; max-width: 100%; }
  canvas { display: block; max-width: 100vw; max-height: calc(100vh - 70px);
    background: #000; min-width: 320px; min-height: 180px; }
  #nosignal { position: absolute; inset: 0; display: none; align-items: center;
    justify-content: center; background: rgba(0, 0, 0, 0.6); color: #ffcc33;
    font-size: 42px; font-weight: 700; letter-spacing: 3px; text-transform: uppercase; }
  body.nosignal #nosignal { display: flex; }
  body.nosignal #state { color: #ffcc33; }
</style>
</head>
<body class="nosignal">
<header>
  <h1 id="device">framefeed camera</h1>
  <span class="figure">size <b id="size">-</b></span>
  <span class="figure">rate <b id="rate">-</b></span>
  <span class="figure">delay <b id="delay">-</b></span>
  <span class="figure">viewers <b id="viewers">-</b></span>
  <span class="figure" id="state">connecting</span>
</header>
<main>
  <canvas id="picture" width="640" height="360"></canvas>
  <div id="nosignal">no signal</div>
</main>
<script>
"use strict";
// The stream's reader: fetches /stream, splits its parts, decodes the
// newest one while the others are skipped, and draws it on canvas. It runs
// in a worker of its own, drawing on the page's canvas handed over as an
// OffscreenCanvas, where the browser allows: so that neither the network's
// chunks nor the decode and the drawing wait for the page's thread; else on
// the page's thread. post(msg) tells the page of each picture drawn and of
// each change of the stream's state; origin is the page's.
function reader(post, origin, canvas) {
  const ctx = canvas.getContext("2d");
  const now = () => performance.timeOrigin + performance.now();  // ms
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // WebCodecs decodes the bytes as they are into the picture's own YCbCr
  // planes, which the canvas converts as it draws; without it (a page that
  // is not served from a secure origin: loopback or HTTPS) a Blob goes
  // through createImageBitmap.
  const decodeJpeg = typeof ImageDecoder === "function"
    ? async (bytes) => {
      const d = new ImageDecoder({ data: bytes, type: "image/jpeg" });
      try {
        const { image } = await d.decode();
        return { picture: image, width: image.displayWidth, height: image.displayHeight };
      } finally { d.close(); }
    }
    : async (bytes) => {
      const b = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
      return { picture: b, width: b.width, height: b.height };
    };
  function draw(d) {
    if (canvas.width !== d.width || canvas.height !== d.height) {
      canvas.width = d.width;
      canvas.height = d.height;
    }
    ctx.drawImage(d.picture, 0, 0);
    d.picture.close();
  }

  let pending = null, decoding = false, parts = 0, skipped = 0;
  async function decode() {
    decoding = true;
    while (pending) {
      const part = pending;
      pending = null;
      try {
        const decoded = await decodeJpeg(part.bytes);
        const decodedAt = now();
        draw(decoded);
        part.bytes = null;
        post({ type: "picture", width: decoded.width, height: decoded.height, ...part, decodedAt,
          drawnAt: now(), parts, skipped });
      } catch (e) { /* a picture that does not decode is skipped */ }
    }
    decoding = false;
  }

  function onPart(bytes, headers) {
    parts++;
    if (pending) skipped++;
    pending = {
      bytes, arrivedAt: now(), captureNs: Number(headers["x-timestamp-ns"] || 0),
      sequence: Number(headers["x-sequence"] || 0), viewers: Number(headers["x-viewers"] || 0),
    };
    if (!decoding) decode();
  }

  // multipart/x-mixed-replace: boundary line, headers, then Content-Length
  // bytes of picture.
  async function readStream(body) {
    const reader = body.getReader();
    let data = new Uint8Array(1 << 20), start = 0, end = 0, need = -1, headers = null;
    const text = new TextDecoder();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      if (end + value.length > data.length) {
        const keep = data.subarray(start, end);
        const bigger = new Uint8Array(Math.max(data.length, (keep.length + value.length) * 2));
        bigger.set(keep);
        data = bigger; end = keep.length; start = 0;
      } else if (start > 0 && end + value.length > data.length / 2) {
        data.copyWithin(0, start, end);
        end -= start; start = 0;
      }
      data.set(value, end);
      end += value.length;
      for (;;) {
        if (need < 0) {
          let i = start, found = -1;
          for (; i + 3 < end; i++)
            if (data[i] === 13 && data[i + 1] === 10 && data[i + 2] === 13 && data[i + 3] === 10) {
              found = i; break;
            }
          if (found < 0) break;
          headers = {};
          for (const line of text.decode(data.subarray(start, found)).split("\r\n")) {
            const colon = line.indexOf(":");
            if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
          }
          start = found + 4;
          need = Number(headers["content-length"] || 0);
        }
        if (end - start < need) break;
        onPart(data.slice(start, start + need), headers);
        start += need;
        need = -1;
      }
      if (start === end) start = end = 0;
    }
  }

  (async () => {
    for (;;) {
      try {
        const r = await fetch(origin + "/stream", { cache: "no-store" });
        if (r.ok) {
          await readStream(r.body);
          post({ type: "ended", why: "the stream ended" });
        } else {
          post({ type: "ended", why: "the camera answered " + r.status });
        }
      } catch (e) {
        post({ type: "ended", why: "cannot reach the camera" });
      }
      await sleep(1000);
    }
  })();
}

const $ = (id) => document.getElementById(id);
const canvas = $("picture");
const now = () => performance.timeOrigin + performance.now();  // ms, page clock
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the page saw, for people and for tests.
const stats = window.framefeed = {
  decoded: 0, skipped: 0, parts: 0, lastSequence: -1, width: 0, height: 0,
  viewers: 0, noSignal: true, offsetMs: 0, synced: false, inWorker: false,
  delays: [],          // capture to decoded, ms, per picture shown
  arrivals: [],        // capture to its last byte at the reader, ms, of the same pictures
  drawn: [],           // capture to drawn on the canvas, ms, of the same pictures
  lastPartAt: 0, noSignalAt: 0, intervalMs: 0,
};
const captures = [];   // capture times (ms) of recent pictures

async function syncClock() {
  let best = null;
  for (let i = 0; i < 4; i++) {
    try {
      const t0 = now();
      const r = await fetch("/status", { cache: "no-store" });
      const t1 = now();
      const s = await r.json();
      if (!best || t1 - t0 < best.rtt)
        best = { rtt: t1 - t0, offset: s.now_ns / 1e6 - (t0 + t1) / 2, status: s };
    } catch (e) { await sleep(200); }
  }
  if (!best) return;
  stats.offsetMs = best.offset;
  stats.synced = true;
  $("device").textContent = best.status.device;
  document.title = best.status.device + " - framefeed camera";
}

function setNoSignal(on, why) {
  if (on && !stats.noSignal) stats.noSignalAt = now();
  stats.noSignal = on;
  document.body.classList.toggle("nosignal", on);
  $("state").textContent = on ? why || "no signal" : "live";
}

function show(p) {
  stats.decoded++;
  stats.parts = p.parts;
  stats.skipped = p.skipped;
  stats.lastPartAt = now();
  stats.lastSequence = p.sequence;
  stats.width = p.width;
  stats.height = p.height;
  const since = (at) => at + stats.offsetMs - p.captureNs / 1e6;
  const delay = since(p.decodedAt);
  if (stats.synced) {
    if (stats.delays.length >= 200000)
      for (const list of [stats.delays, stats.arrivals, stats.drawn]) list.splice(0, 100000);
    stats.delays.push(delay);
    stats.arrivals.push(since(p.arrivedAt));
    stats.drawn.push(since(p.drawnAt));
    $("delay").textContent = delay.toFixed(1) + " ms";
  }
  captures.push(p.captureNs / 1e6);
  if (captures.length > 30) captures.shift();
  $("size").textContent = p.width + "\u00d7" + p.height;
  if (p.viewers) {
    stats.viewers = p.viewers;
    $("viewers").textContent = stats.viewers;
  }
  if (stats.noSignal) setNoSignal(false);
}

function onMessage(m) {
  if (m.type === "picture") show(m);
  else setNoSignal(true, m.why);
}

// The worker says it runs before it is given the canvas: one that cannot
// start (refused, or none in this browser) leaves the reading and the
// canvas to the page's thread.
function startReader() {
  let worker = null, url = null;
  const here = () => {
    if (worker) worker.terminate();
    worker = null;
    stats.inWorker = false;
    reader(onMessage, location.origin, canvas);
  };
  if (typeof Worker !== "function" || !canvas.transferControlToOffscreen) return here();
  try {
    const source = "\"use strict\";self.postMessage({ type: \"running\" });" +
      "self.onmessage = (e) => (" + reader.toString() + ")((m) => self.postMessage(m), " +
      JSON.stringify(location.origin) + ", e.data.canvas);";
    url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    worker = new Worker(url);
  } catch (e) {
    return here();
  }
  worker.onerror = (e) => {
    e.preventDefault();
    if (!stats.inWorker) here();
  };
  worker.onmessage = (e) => {
    if (e.data.type !== "running") return onMessage(e.data);
    URL.revokeObjectURL(url);
    stats.inWorker = true;
    const offscreen = canvas.transferControlToOffscreen();
    worker.postMessage({ canvas: offscreen }, [offscreen]);
  };
}

setInterval(() => {
  if (captures.length >= 2) {
    let smallest = Infinity;
    for (let i = 1; i < captures.length; i++) smallest = Math.min(smallest, captures[i] - captures[i - 1]);
    if (smallest > 0 && isFinite(smallest)) stats.intervalMs = smallest;
    const span = captures[captures.length - 1] - captures[0];
    if (span > 0) $("rate").textContent = ((captures.length - 1) * 1000 / span).toFixed(1) + " frames/s";
  }
  const limit = Math.min(800, Math.max(300, 3 * (stats.intervalMs || 1000)));
  if (!stats.noSignal && now() - stats.lastPartAt > limit) {
    setNoSignal(true);
    $("rate").textContent = "-";
  }
}, 100);
setInterval(syncClock, 10000);

syncClock().then(startReader);
</script>
</body>
</html>
)page";
  return html;
}

}  // namespace serve
