// --reverify: every stored recording replayed with this build; the runs
// whose proven games are not what was stored are listed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "board/store/store.h"
#include "board/verifier/verifier.h"

// "game 1: difficulty 3, 436, level 1, 0:06.12; game 2: ...", or "no lost game".
std::string GamesText(const std::vector<ProvenGame>& games);

// Whether two lists of games are the same proof: difficulty, score, level
// and play time of each.
bool SameGames(const std::vector<ProvenGame>& a, const std::vector<ProvenGame>& b);

// Writes "SHA256: stored ... now ..." for each changed run and then
// "reverified N recordings: M changed". 0 when none changed, 1 when some
// did, 2 on an error (`error`).
int Reverify(BoardStore& store, VerifierPool& pool, std::ostream& out, std::string& error);
