// Placeholder until the runner lands.
#include "frontends/headless/headless.h"
int RunHeadless(int, char**) { return 0; }
