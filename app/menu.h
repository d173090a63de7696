// The text-mode main menu and the difficulty choice.
#pragma once

// Draws the menu and reads the choice; never returns (the game or the
// choice "4" ends the program).
[[noreturn]] void MenuTop();
