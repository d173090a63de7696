/*
 * Talks to the X server as a separate client, over connections of its own: it reads the cursor
 * image, keeps a work area on the root window for an object's lifetime, and posts close requests.
 */
#include "tests/end_to_end/window/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

namespace xvfb {

int PointerShown() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  int shown = -1;
  if (image != nullptr) {
    shown = 0;
    for (int i = 0; i < image->width * image->height; ++i) {
      // The top byte of a pixel is its alpha, so a wholly transparent cursor gives 0; -1 means no
      // display or image.
      if ((image->pixels[i] >> 24) != 0) shown = 1;
    }
    XFree(image);
  }
  XCloseDisplay(display);
  return shown;
}

WorkArea::WorkArea(int x, int y, int width, int height) {
  // A server still busy with the last case's clients may refuse a moment.
  Display* display = nullptr;
  // Up to 40 tries 50 ms apart, about two seconds.
  for (int attempt = 0; attempt < 40 && (display = XOpenDisplay(nullptr)) == nullptr; ++attempt) usleep(50000);
  if (display == nullptr) return;
  // Xlib takes format 32 data as an array of long, even where long has 64 bits.
  const long area[] = {x, y, width, height};
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
  // Waits until the server has handled the change, so clients started afterwards find the
  // property.
  XSync(display, False);
  display_ = display;
}

WorkArea::~WorkArea() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False));
  XCloseDisplay(display);
}

bool AskToClose(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::stoul(id));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window; true means
  // sent, not closed.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace xvfb
