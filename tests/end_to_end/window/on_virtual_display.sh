#!/bin/sh
# Runs a test program on a virtual X server of its own (xvfb-run -a takes a
# free display, so tests can run side by side). Listing the tests needs none.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || ! command -v xwd >/dev/null ||
  ! command -v xprop >/dev/null; then
  echo "$0: needs xvfb-run, xauth, xdotool, xwd and xprop (Debian: xvfb xauth xdotool x11-apps x11-utils)" >&2
  exit 1
fi
# -noreset: a server left with no client would otherwise start afresh, and
# a connection made while it does so (the next case's first) is refused.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
