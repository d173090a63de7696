# Shared by the set-up commands: makes sure Debian packages are installed.
# As root it installs what is missing; otherwise it prints the exact
# apt-get line to run and stops.
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "These Debian packages are needed; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# Packages every build needs.
BUILD_PACKAGES=(cmake ninja-build g++ libpng-dev libsdl2-dev)
# Packages the tests need on top (jq reads --verify's JSON and the board's,
# curl asks the installed board, lintian checks the Debian packages, xprop
# the window's hints).
TEST_PACKAGES=(libgtest-dev jq curl libgif-dev emscripten python3 xvfb xauth xdotool x11-apps x11-utils appstream desktop-file-utils lintian)
# The Debian package (tools/package): dpkg-shlibdeps, and file, which
# CPack asks which installed files are programs.
PACKAGE_PACKAGES=(dpkg-dev file)
# The score board's server (tools/board, and the test command): its HTTP
# library, its two databases, JSON, gzip and the verifiers' sandbox; libcurl
# is its tests' client, and the tests run PostgreSQL's own server.
BOARD_PACKAGES=(libmicrohttpd-dev libsqlite3-dev libpq-dev nlohmann-json3-dev zlib1g-dev libseccomp-dev pkg-config)
BOARD_TEST_PACKAGES=(libcurl4-openssl-dev postgresql sqlite3)
# The fuzz target: clang and its libFuzzer runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The benchmarks (against giflib).
BENCH_PACKAGES=(libbenchmark-dev libgif-dev)
# The browser page: emscripten builds it; a native build (the whole tree
# configures, so the build's packages) makes its icons and its title
# screen for a link's preview; Python stamps its service worker, and
# Python's own server serves it.
WEB_PACKAGES=(cmake ninja-build emscripten python3 g++ libpng-dev libsdl2-dev)
# Its tests drive Debian's Chromium with playwright-core from npm.
WEB_TEST_PACKAGES=(chromium nodejs npm)
