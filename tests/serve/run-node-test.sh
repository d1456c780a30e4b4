#!/usr/bin/env bash
# Runs a browser test or benchmark with node: puppeteer-core from the npm
# registry (installed once into MODULES, a folder of the build), driving
# Debian's Chromium. Exits 77 (skipped) only when puppeteer-core cannot be
# installed: no npm, or the registry cannot be reached.
#
#   run-node-test.sh MODULES SCRIPT [ARGS...]
set -euo pipefail
modules=$1
shift
version=24.43.1  # needs Node.js 18 or later; 25.x needs 22
command -v node >/dev/null || { echo "node is not installed (Debian: nodejs)" >&2; exit 1; }
if [ ! -f "$modules/node_modules/puppeteer-core/package.json" ] ||
   ! grep -q "\"version\": \"$version\"" "$modules/node_modules/puppeteer-core/package.json"; then
  mkdir -p "$modules"
  # One install at a time for tests started together.
  exec 9>"$modules/.install.lock"
  flock 9
  if [ ! -f "$modules/node_modules/puppeteer-core/package.json" ] ||
     ! grep -q "\"version\": \"$version\"" "$modules/node_modules/puppeteer-core/package.json"; then
    if ! command -v npm >/dev/null; then
      echo "SKIPPED: npm is not installed beside node to install puppeteer-core $version" >&2
      exit 77
    fi
    if ! npm ping >/dev/null 2>&1; then
      echo "SKIPPED: the npm registry cannot be reached to install puppeteer-core $version" >&2
      exit 77
    fi
    # puppeteer-core never downloads a browser; the tests start /usr/bin/chromium.
    PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --no-save --ignore-scripts \
      --prefix "$modules" "puppeteer-core@$version" >"$modules/install.log" 2>&1 ||
      { cat "$modules/install.log" >&2; exit 1; }
  fi
  exec 9>&-
fi
[ -x /usr/bin/chromium ] || { echo "/usr/bin/chromium is not installed (Debian: chromium)" >&2; exit 1; }
export NODE_PATH="$modules/node_modules"
exec node "$@"
