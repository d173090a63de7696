// A whole game's script for the tests of recordings: played, recorded and
// replayed by the real binary, and in process on other hosts.
#pragma once

// A whole game: the title, the best player, difficulty 3 with a few steps,
// the ball left to fall, the game over and a new best player's name. No
// slab comes under the ball with this clock.
inline const char* const kGameStart =
    "clock 12:00:36.00\n"
    "wait 0.5\nkey space\n"
    "wait 3\nkey 3\nwait 0.5\nkey space\n"
    "wait 2\nkey 1\nwait 1\nkey 3\n"
    "wait 0.3\nkey d\nwait 0.1\nkey d\nwait 0.1\nkey a\nwait 0.1\nkey d\n"
    "wait 6\nkey space\n";
