/*
 * Passes both watch points to whichever host is current then.
 */
#include "game/game_watch.h"

#include "platform/host.h"

void TellGameStarted() { CurrentHost().GameStarted(); }

void TellGameLost() { CurrentHost().GameLost(); }
