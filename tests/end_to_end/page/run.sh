#!/usr/bin/env bash
# The browser page's tests: builds the page as tools/web does, installs
# playwright-core from the lock file (no browser download: Debian's
# Chromium is the one driven), and plays it end to end against the
# headless runner in BUILD_DIR.
#   tests/end_to_end/page/run.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "$1" && pwd)
source "$top/tools/lib.sh"
need_packages "${WEB_PACKAGES[@]}" chromium
command -v npm >/dev/null || need_packages nodejs npm
site=$(QX_WERROR=ON "$top/tools/web" --build-only | tail -n 1)
cd "$top/tests/end_to_end/page"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
# Every file runs, so that one failing shows what the others find too.
status=0
for tests in imports_test page_test page_ui_test storage_test deck_test install_test; do
  node "$tests.mjs" "$site" "$build/quandelmorix" || status=1
done
exit $status
