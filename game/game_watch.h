// The game's watch points: where it tells the host (Host::GameStarted and
// Host::GameLost, host.h) that a game began or was lost, for a front end
// that follows its games without the game knowing who listens. The host
// reads the game's state (game_state.h) and its clock itself; the game
// only says when.
#pragma once

// The difficulty has been chosen (difficultyKey) and the game begins.
void TellGameStarted();
// The ball is lost: score and level are final; "OH NO!" comes next.
void TellGameLost();
