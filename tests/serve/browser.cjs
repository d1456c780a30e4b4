// Helpers of the browser tests and benchmarks: framefeed-serve as a child
// process, and Debian's Chromium driven by puppeteer-core.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

// Starts the tool with args (and env added); resolves with { child, url,
// exited } once it printed the address it serves.
function startServer(exe, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, ["--listen", "127.0.0.1:0", ...args], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "", err = "";
    const exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal, out, err })));
    child.stdout.on("data", (d) => {
      out += d;
      const m = /on (http:\/\/\S+)/.exec(out);
      if (m) resolve({ child, url: m[1], exited, output: () => out, errors: () => err });
    });
    child.stderr.on("data", (d) => { err += d; });
    child.on("exit", (code) => reject(new Error(`framefeed-serve ended (${code}) before it listened: ${err}`)));
    child.on("error", reject);
  });
}

// Chromium with nothing of its own on the network, in a new empty profile;
// extra: more command-line switches.
async function startBrowser(extra = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "framefeed-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${profile}`, "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"];
  if (process.getuid() === 0) args.push("--no-sandbox");
  args.push(...extra);
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium", headless: true, args, protocolTimeout: 120000,
    defaultViewport: { width: 1000, height: 700 },
  });
  const close = async () => {
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Polls fn in the page until it answers true, for at most ms.
async function waitInPage(page, fn, ms, what, ...args) {
  try {
    await page.waitForFunction(fn, { polling: 50, timeout: ms }, ...args);
  } catch (e) {
    throw new Error(`the page did not show ${what} within ${ms} ms`);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = { startServer, startBrowser, waitInPage, sleep };
