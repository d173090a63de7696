// Asking the X server itself, apart from the tests so that Xlib's macros
// (None, Status, Bool) meet no other header.
#pragma once

#include <string>

namespace xvfb {

// Whether the pointer the X server shows has a visible pixel: 1 when it
// has, 0 when it is hidden, -1 when the display cannot be asked.
int PointerShown();

// The desktop's usable area as a desktop names it (_NET_WORKAREA on the
// root window), while this lives: a connection of its own is kept open,
// since a virtual server with no client left starts afresh and forgets it.
class WorkArea {
 public:
  WorkArea(int x, int y, int width, int height);
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  bool Set() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
};

// Asks the window `id` (as xdotool names it) to close, as a window
// manager's close button does: WM_DELETE_WINDOW. False if the display
// cannot be reached.
bool AskToClose(const std::string& id);

}  // namespace xvfb
