// The boards as last read, in memory: a board is asked for far more often
// than it changes, and the week's board at a million games costs its
// database a sort each time. A run stored through this instance shows at
// once (its write makes every board read afresh); what other instances on
// the same database store shows within `freshMs`. Past that, the first
// request reads the board afresh while the others are given the rows
// read before, so that no request waits behind another's read.
#pragma once

#include <memory>

#include "board/store/store.h"

// `freshMs` 0: no cache, every request reads the database.
std::unique_ptr<BoardStore> WithBoardCache(std::unique_ptr<BoardStore> store, int freshMs);
