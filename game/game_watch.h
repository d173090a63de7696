// Who learns of a game's start and its loss without the game knowing who
// listens: a front end that reports what a run proved, for instance. The
// watcher reads the game's state (game_state.h) and the host's clock
// itself; the game only says when.
#pragma once

class GameWatcher {
 public:
  virtual ~GameWatcher() = default;
  // The difficulty has been chosen (difficultyKey) and the game begins.
  virtual void GameStarted() = 0;
  // The ball is lost: score and level are final; "OH NO!" comes next.
  virtual void GameOver() = 0;
};

// Null for none. Kept across ResetPlatform and ResetGameState: it belongs
// to the front end.
void SetGameWatcher(GameWatcher* watcher);

// Called by the game.
void TellGameStarted();
void TellGameOver();
