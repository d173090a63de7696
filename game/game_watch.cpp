/*
 * Passes the game's two announcements to one watcher at most; without one they do nothing.
 */
#include "game/game_watch.h"

namespace {
GameWatcher* watcher = nullptr;
}  // namespace

void SetGameWatcher(GameWatcher* gameWatcher) { watcher = gameWatcher; }

void TellGameStarted() {
  if (watcher != nullptr) watcher->GameStarted();
}

void TellGameOver() {
  if (watcher != nullptr) watcher->GameOver();
}
