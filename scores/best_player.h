// The best-player display: a random title, its stars and the stored record.
#pragma once

// Shows the record and waits for a key; the menu is drawn again after it.
void ShowBestPlayer();
