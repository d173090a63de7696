#include "platform/fatal.h"

#include <cstdio>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/speaker.h"

namespace {
bool shown = false;
std::string lastMessage;
std::string lastReport;
Site lastSite = Site::Game;

// The pause before the report's key is awaited, so that a key still held or
// typed at the moment of the failure does not dismiss the report unseen.
constexpr Ticks kReportPause = kTicksPerSecond / 2;

std::string Address(Site site) {
  char text[16];
  std::snprintf(text, sizeof text, "0000:%04X", static_cast<unsigned>(site));
  return text;
}
}  // namespace

void FatalError(const std::string& message, Site site) {
  // A failure while the report itself is being shown cannot be reported
  // again; end at once.
  if (shown) EndProgramWithStatus(1);
  shown = true;
  lastMessage = message;
  lastSite = site;
  lastReport = message + " in module " + kModuleName + " at address " + Address(site);
  NewLine();
  PrintText(lastReport);
  NewLine();
  NewLine();
  PrintText("Hit any key to return to system");
  Host& host = CurrentHost();
  host.Present();
  host.WaitUntil(host.Now() + kReportPause, TypeAhead());
  PassRest();
  ClearTypeAhead();
  WaitKey();
  EndProgramWithStatus(1);
}

bool FatalErrorShown() { return shown; }
const std::string& FatalErrorMessage() { return lastMessage; }
const std::string& FatalReportLine() { return lastReport; }
Site FatalErrorSite() { return lastSite; }

void ResetFatalError() {
  shown = false;
  lastMessage.clear();
  lastReport.clear();
  lastSite = Site::Game;
}
