// What the C++ side asks of the page (page.js); each is a small function
// of our own in JavaScript. Only the wait may hand control to the browser.
#pragma once

#include <cstdint>

extern "C" {
// Sleeps in the browser's event loop until `due` on the page's clock
// (performance.now, emscripten_get_now); a key event ends the sleep early.
// `precise`: a deadline, ended as close after `due` as the page can (else a
// wait for input, ended by the browser's timer at `due` or after). The
// program's state stays as it was.
void qx_page_wait(double due, bool precise);
// Milliseconds since the local midnight, now.
double qx_page_time_of_day_ms();
// The next key event, or 0 when there is none: 1 a key went down (`code`
// and `key` hold KeyboardEvent.code and .key, NUL-terminated UTF-8, and
// `flags` 1 for Shift held, 2 for Caps Lock on), 2 a key went up (`code`),
// 3 every key was let go (the page lost the focus).
int qx_page_next_key(char* code, int codeSize, char* key, int keySize, int* flags);
// The canvas's size in device pixels, as the page is laid out now.
void qx_page_viewport(int* width, int* height);
// Whether the page scales the screen itself (on the GPU, with the same
// look); if not, the program scales it and hands over the final pixels.
int qx_page_scales();
// Shows `width` x `height` pixels (bytes R, G, B, A) at (x, y) of the
// viewport; only the `count` areas of `areas` (x, y, width, height in
// those pixels, four numbers each) changed.
void qx_page_present(const std::uint8_t* pixels, int x, int y, int width, int height, const int* areas, int count);
// Shows the screen itself, `sourceWidth` x 200 pixels (bytes R, G, B, A),
// scaled by the page to `width` x `height` at (x, y) of the viewport.
void qx_page_present_screen(const std::uint8_t* pixels, int sourceWidth, int x, int y, int width, int height);
// The sound output's sample rate, 0 until the player's first gesture let
// the page start it.
int qx_page_audio_rate();
// Samples handed over and not yet played.
int qx_page_audio_backlog();
// Hands over `count` samples (mono, -1 to 1).
void qx_page_audio_push(const float* samples, int count);
// The speaker was given a tone of `frequency` Hz (0: a rest) at the
// program's moment `seconds`: kept for the page's own checks.
void qx_page_tone(double seconds, double frequency);
// The game directory changed on the disk: keep it.
void qx_page_persist();
// The game directory is ready, the title picture copied in: keep it (the
// copy's fsync kept it under its temporary name).
void qx_page_directory_ready();
// One line for the player, shown on the page.
void qx_page_notice(const char* line);
// Where the run's files are (a replay's: a directory of its own in memory,
// never the stored one) and where they are copied to at its end.
void qx_page_files(const char* directory, const char* endDirectory);
// The program replays a link's recording (the player's keys come after).
void qx_page_replaying();
// The program refused the link's recording (and said why): the game starts
// as usual, and the address is to hold the link no longer.
void qx_page_link_refused();
// What the link's recording proves, one line ("This link's game: Win, 580
// at difficulty 5, 1:12 of play"; empty when it cannot be told), before
// its replay starts.
void qx_page_result(const char* line);
// The steered replay stands thus: `mode` "measuring", "seeking",
// "playing", "paused", "end" (paused with nothing left) or "live" (taken
// over or run out: the controls go), at `position` of `length` seconds of
// the program's time (`length` < 0 while unknown), paced at `speed` (0: as
// fast as the machine goes).
void qx_page_deck(const char* mode, double position, double length, double speed);
// What the player would lose if the page went now changed: `stake` 0
// nothing, 1 a game in play, 2 a new best score of `score` (the game's own
// text of it) whose record is not yet on the disk.
void qx_page_stake(int stake, const char* score);
// The program ended with `status`; `line` is what its end left to read
// (empty if nothing); `storedFile` 1 when a stored file ended it (the title
// picture cannot be read, say), which resetting the storage mends.
void qx_page_ended(int status, const char* line, int storedFile);
}
