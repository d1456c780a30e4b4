// The live page in a real browser: the picture changes from frame to frame,
// "no signal" shows within 1 s of a silent camera, and the picture comes
// back by itself when the camera does. Then the page's other routes, on a
// plain-HTTP name that is not loopback (as from another machine; the name
// resolves to 127.0.0.1), where browsers offer no WebCodecs: its worker
// decodes through createImageBitmap, and without workers the page's own
// thread reads, decodes and draws.
//
//   node browser_test.cjs SERVE_EXE CAMERA_SIGNALS_SO OUTPUT_DIR
"use strict";
const fs = require("fs");
const path = require("path");
const { startServer, startBrowser, waitInPage } = require("./browser.cjs");

const [exe, signalsLib, outDir] = process.argv.slice(2);
fs.mkdirSync(outDir, { recursive: true });
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (!ok) failures.push(what);
};

// The canvas as the page shows it (the page's worker draws it): equal for
// equal pictures.
const picture = async (page) => (await page.$("#picture")).screenshot({ encoding: "base64" });

async function main() {
  // The browser first: on a busy machine it may take seconds to start, and
  // the camera's frames are counted from the tool's start.
  const { browser, close } = await startBrowser();
  let server = null;
  let status = null;
  try {
    // 150 frames at 30 frames/s (5 s for the page to come up and see the
    // picture move), then silence until SIGUSR1.
    server = await startServer(exe, ["-d", "/dev/ycbcr", "-r", "640x480", "-c"], {
      LD_PRELOAD: signalsLib, VCAM_RATE: "30", VCAM_STALL_AFTER: "150",
    });
    const page = await browser.newPage();
    const foreign = [];
    page.on("request", (r) => {
      const u = r.url();
      if (!u.startsWith(server.url) && !u.startsWith("data:") && !u.startsWith("blob:")) foreign.push(u);
    });
    await page.goto(server.url, { waitUntil: "load" });
    await waitInPage(page, () => window.framefeed.decoded >= 2, 20000, "a picture");
    const first = await picture(page);
    const seen = await page.evaluate(() => window.framefeed.decoded);
    await waitInPage(page, (n) => window.framefeed.decoded >= n + 2, 10000, "a newer picture", seen);
    const second = await picture(page);
    check(first !== second, "the picture changes from frame to frame");
    const shown = await page.evaluate(() => ({
      size: document.getElementById("size").textContent,
      viewers: document.getElementById("viewers").textContent,
      rate: document.getElementById("rate").textContent,
      delay: document.getElementById("delay").textContent,
    }));
    check(shown.size === "640\u00d7480", `the page shows the delivered size (${shown.size})`);
    check(shown.viewers === "1", `the page counts one viewer (${shown.viewers})`);
    await page.screenshot({ path: path.join(outDir, "live.png") });

    // The camera stalls after its 150th frame.
    await waitInPage(page, () => window.framefeed.noSignal, 15000, "\"no signal\"");
    const silent = await page.evaluate(() => ({
      gap: window.framefeed.noSignalAt - window.framefeed.lastPartAt,
      visible: getComputedStyle(document.getElementById("nosignal")).display !== "none",
      text: document.getElementById("nosignal").textContent,
    }));
    check(silent.visible && silent.text === "no signal", "\"no signal\" is visible");
    check(silent.gap <= 1000, `"no signal" shows ${silent.gap.toFixed(0)} ms after the last picture`);
    await page.screenshot({ path: path.join(outDir, "no-signal.png") });
    const status1 = await (await fetch(server.url + "status")).json();
    check(status1.signal === false, "/status says the camera is silent");

    const before = await page.evaluate(() => window.framefeed.decoded);
    server.child.kill("SIGUSR1");  // the camera delivers again
    await waitInPage(page, (n) => !window.framefeed.noSignal && window.framefeed.decoded >= n + 3,
      10000, "the picture again", before);
    const third = await picture(page);
    const again = await page.evaluate(() => window.framefeed.decoded);
    await waitInPage(page, (n) => window.framefeed.decoded >= n + 2, 10000, "a newer picture", again);
    const fourth = await picture(page);
    check(third !== fourth, "the picture moves again without a reload");
    check(foreign.length === 0, `the page asks nothing of other sites (${foreign.join(", ")})`);
    await page.screenshot({ path: path.join(outDir, "back.png") });
  } finally {
    await close();
    if (server) {
      server.child.kill("SIGINT");
      status = await server.exited;
    }
  }
  check(status.code === 130, `Ctrl-C ends the tool with status 130 (${status.code} ${status.signal})`);
  check(/^interrupted: /m.test(status.out), "the tool sums up its run");

  const plain = await startServer(exe, ["-d", "/dev/ycbcr", "-r", "320x240", "-c"], { VCAM_RATE: "30" });
  const older = await startBrowser(["--host-resolver-rules=MAP camera.test 127.0.0.1"]);
  const remote = plain.url.replace("127.0.0.1", "camera.test");
  try {
    for (const workers of [true, false]) {
      const page = await older.browser.newPage();
      if (!workers) await page.evaluateOnNewDocument(() => { delete window.Worker; });
      await page.goto(remote, { waitUntil: "load" });
      const route = workers ? "in its worker" : "on its own thread";
      await waitInPage(page, () => window.framefeed.decoded >= 2, 20000, `a picture ${route}`);
      const first = await picture(page);
      const seen = await page.evaluate(() => window.framefeed.decoded);
      await waitInPage(page, (n) => window.framefeed.decoded >= n + 2, 10000, "a newer picture", seen);
      const second = await picture(page);
      const where = await page.evaluate(() => ({ worker: window.framefeed.inWorker,
        codecs: typeof ImageDecoder }));
      check(first !== second && where.worker === workers && where.codecs === "undefined",
        `from a plain-HTTP name the page shows moving pictures ${route} (${JSON.stringify(where)})`);
      await page.close();
    }
  } finally {
    await older.close();
    plain.child.kill("SIGINT");
    await plain.exited;
  }
  console.log(`screenshots in ${outDir}`);
}

main().then(
  () => process.exit(failures.length ? 1 : 0),
  (e) => { console.error(e.stack || String(e)); process.exit(1); });
