// framefeed-serve from capture to the decoded picture in headless Chromium,
// and the tool's CPU with 8 viewers against 1, in one run:
//   - the delay of every picture that the page decodes: its own decode time
//     (the page's clock, set to the server's by /status's now_ns) less the
//     frame's capture time (X-Timestamp-Ns); median, 95th percentile and
//     maximum over the pages of 8 viewers; and where the time goes: capture
//     to the part's last byte at the page's reader (arrival: the library's
//     delivery, the encode and the transfer), the decode alone, and capture
//     to the picture drawn on the canvas (drawn: display work, which the
//     figure leaves out); delivery_median_ms samples the library's own
//     capture-to-delivery delay of the newest frame from /status;
//   - the tool's user + system CPU (/proc/PID/stat) per second, over the
//     same time with 1 viewer, then with 8, and with 1 again (the ratio is
//     against the mean of the two).
//
//   tests/serve/run-node-test.sh build/native/serve-node bench/serve_latency_bench.cjs \
//     build/native/tools/framefeed-serve [SECONDS] [RESOLUTION]
//
// Defaults: 60 s, 1920x1080 colour, 30 frames/s (VCAM_RATE=30). Prints one
// JSON object.
"use strict";
const fs = require("fs");
const path = require("path");
const { startServer, startBrowser, waitInPage, sleep } =
  require(path.join(__dirname, "..", "tests", "serve", "browser.cjs"));

const [exe, secondsText = "60", resolution = "1920x1080"] = process.argv.slice(2);
const seconds = Number(secondsText);
const ticks = 100;  // USER_HZ

function cpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = f.slice(f.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticks;  // utime, stime
}

async function cpuOver(pid, ms) {
  const c0 = cpuSeconds(pid), t0 = Date.now();
  await sleep(ms);
  return (cpuSeconds(pid) - c0) / ((Date.now() - t0) / 1000);
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function main() {
  const server = await startServer(exe, ["-d", "/dev/ycbcr", "-r", resolution, "-c"],
    { VCAM_RATE: "30" });
  const { browser, close } = await startBrowser();
  const result = { resolution, rate: 30, seconds, viewers: 8 };
  try {
    const pages = [];
    // A context each: Chromium holds at most 6 connections to one server
    // per context, and each viewer's stream keeps one.
    const open = async () => {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.goto(server.url, { waitUntil: "load" });
      await waitInPage(page, () => window.framefeed.decoded >= 5 && window.framefeed.synced,
        30000, "pictures");
      pages.push(page);
      return page;
    };
    await open();
    await sleep(1000);
    const cpuWindow = Math.min(10000, seconds * 1000 / 2);
    result.cpu_1_viewer = await cpuOver(server.child.pid, cpuWindow);
    for (let i = 1; i < 8; i++) await open();
    await sleep(1000);
    // The delays from here on.
    for (const p of pages) await p.evaluate(() => { const s = window.framefeed; s.delays = []; s.arrivals = []; s.drawn = []; s.decoded0 = s.decoded; });
    // The library's delay from capture to delivery, of the newest frame
    // five times a second.
    const deliveries = [];
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const s = await (await fetch(server.url + "status")).json();
        deliveries.push(s.delivery_ns / 1e6);
        await sleep(200);
      }
    })();
    result.cpu_8_viewers = await cpuOver(server.child.pid, cpuWindow);
    await sleep(Math.max(0, seconds * 1000 - cpuWindow));
    sampling = false;
    await sampler;
    deliveries.sort((a, b) => a - b);
    result.delivery_median_ms = quantile(deliveries, 0.5);
    // Per picture: capture to decoded (the figure), to its last byte at the
    // page's reader, and to drawn on the canvas; the decode alone.
    const lists = { delay: [], arrival: [], drawn: [], decode: [] };
    let decoded = 0;
    for (const p of pages) {
      const s = await p.evaluate(() => {
        const f = window.framefeed;
        return { d: f.delays, a: f.arrivals, w: f.drawn, n: f.decoded - f.decoded0,
          worker: f.inWorker };
      });
      lists.delay.push(...s.d);
      lists.arrival.push(...s.a);
      lists.drawn.push(...s.w);
      for (let i = 0; i < s.d.length; i++) lists.decode.push(s.d[i] - s.a[i]);
      decoded += s.n;
      result.in_worker = s.worker;
    }
    for (const list of Object.values(lists)) list.sort((a, b) => a - b);
    result.pictures = lists.delay.length;
    result.pictures_per_viewer_per_s = decoded / 8 / seconds;
    result.delay_median_ms = quantile(lists.delay, 0.5);
    result.delay_p95_ms = quantile(lists.delay, 0.95);
    result.delay_max_ms = lists.delay[lists.delay.length - 1];
    for (const k of ["arrival", "decode", "drawn"]) {
      result[`${k}_median_ms`] = quantile(lists[k], 0.5);
      result[`${k}_p95_ms`] = quantile(lists[k], 0.95);
    }
    const status = await (await fetch(server.url + "status")).json();
    result.encode_ms_mean = status.encode_ns_mean / 1e6;
    result.skipped = status.viewers.map((v) => v.skipped);
    // 1 viewer again, so that a change of the machine's load over the run
    // weighs on both sides of the ratio alike.
    for (const p of pages.slice(1)) await p.browserContext().close();
    await sleep(1000);
    const before = result.cpu_1_viewer;
    result.cpu_1_viewer_after = await cpuOver(server.child.pid, cpuWindow);
    result.cpu_ratio_8_to_1 = result.cpu_8_viewers / ((before + result.cpu_1_viewer_after) / 2);
  } finally {
    await close();
    server.child.kill("SIGINT");
    await server.exited;
  }
  for (const k of Object.keys(result))
    if (typeof result[k] === "number" && !Number.isInteger(result[k])) result[k] = Number(result[k].toFixed(3));
  console.log(JSON.stringify(result));
}

main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
