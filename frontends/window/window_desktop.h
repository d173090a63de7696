// The desktop around the window: how large a window fits it, and whether a
// window manager is there to make a window fullscreen. Without one (a bare
// X server, a kiosk) SDL's desktop fullscreen only asks, nobody answers,
// and SDL takes the window for the size of the screen while it keeps its
// own: the picture, drawn for the screen, is cut to the window. The window
// then covers the screen by itself.
#pragma once

#include <SDL.h>

#include <string>

struct WindowFit {
  int width = 0, height = 0;
  int scale = 0;  // the scale it has, or 0 for a size of its own
};

// The window a player asked for (`scale` times base, or `width` by `height`
// when `scale` is 0) made to fit inside `room`: a scale is lowered to the
// largest whole one that fits, any other size (and a scale of which not
// even 1 fits) shrunk to the largest of its shape that fits.
WindowFit FitWindow(int scale, int width, int height, int baseWidth, int baseHeight, int roomWidth, int roomHeight);

// Whether the desktop makes `window` fullscreen when SDL asks it to: false
// only on an X server without a window manager that takes fullscreen
// windows (no _NET_SUPPORTING_WM_CHECK, or no _NET_WM_STATE_FULLSCREEN in
// _NET_SUPPORTED).
bool DesktopDoesFullscreen(SDL_Window* window);
