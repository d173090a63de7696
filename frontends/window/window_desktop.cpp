#include "frontends/window/window_desktop.h"

#include <SDL_syswm.h>

#include <algorithm>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

WindowFit FitWindow(int scale, int width, int height, int baseWidth, int baseHeight, int roomWidth, int roomHeight) {
  if (scale > 0) {
    width = scale * baseWidth;
    height = scale * baseHeight;
  }
  if (width <= roomWidth && height <= roomHeight) return {width, height, scale};
  for (int s = scale - 1; s >= 1; --s) {
    if (s * baseWidth <= roomWidth && s * baseHeight <= roomHeight) return {s * baseWidth, s * baseHeight, s};
  }
  // The largest of its shape, by whichever side is the tighter fit.
  const long long w = width, h = height;
  if (w * roomHeight <= h * roomWidth) {
    return {std::max(1, static_cast<int>(w * roomHeight / h)), std::max(1, roomHeight), 0};
  }
  return {std::max(1, roomWidth), std::max(1, static_cast<int>(h * roomWidth / w)), 0};
}

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// A window that went away between two questions is an answer too, not the
// end of the program (Xlib's own handler would end it).
int IgnoreError(Display*, XErrorEvent*) { return 0; }

bool WindowProperty(Display* display, Window window, Atom name, Window& value) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, name, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data);
  const bool found = status == Success && type == XA_WINDOW && format == 32 && items == 1 && data != nullptr;
  if (found) value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return found;
}

bool ListsAtom(Display* display, Window window, Atom list, Atom wanted) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A window manager names a few hundred abilities at most.
  const int status =
      XGetWindowProperty(display, window, list, 0, 4096, False, XA_ATOM, &type, &format, &items, &after, &data);
  bool found = false;
  if (status == Success && type == XA_ATOM && format == 32 && data != nullptr) {
    const auto* atoms = reinterpret_cast<unsigned long*>(data);
    found = std::find(atoms, atoms + items, static_cast<unsigned long>(wanted)) != atoms + items;
  }
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace
#endif

bool DesktopDoesFullscreen(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
  Display* display = info.info.x11.display;
  XErrorHandler previous = XSetErrorHandler(IgnoreError);
  const Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // The manager's own window names itself: a stale property left by one
  // that has ended names a window that is gone, or another one.
  Window manager = 0, itself = 0;
  bool does = WindowProperty(display, root, check, manager) && WindowProperty(display, manager, check, itself) &&
              itself == manager &&
              ListsAtom(display, root, XInternAtom(display, "_NET_SUPPORTED", False),
                        XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  XSync(display, False);
  XSetErrorHandler(previous);
  return does;
#else
  (void)window;
  return true;
#endif
}
