// The page's side of page_calls.h: each call is a line or two on page.js's
// `QX` object, which holds the keyboard queue, the canvas and the sound.
#include "frontends/web/page_calls.h"

#include <emscripten.h>

// An asynchronous import has a name of its own; the others call it by
// this one.
EM_ASYNC_JS(void, qx_page_wait_async, (double due, int precise), { await QX.wait(due, precise !== 0); });
// Returns only once the promise from QX.wait has settled, so SleepUntil can treat it as an
// ordinary blocking call.
void qx_page_wait(double due, bool precise) { qx_page_wait_async(due, precise ? 1 : 0); }

// Built from the local clock's fields: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
// 3723004.
EM_JS(double, qx_page_time_of_day_ms, (), {
  const now = new Date();
  return ((now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()) * 1000 + now.getMilliseconds();
});

// The caller must look at the returned kind first: a key up leaves `key` and `flags` as they were,
// and kind 3 leaves `code` too. Longer names are cut to fit the sizes, NUL included.
EM_JS(int, qx_page_next_key, (char* code, int codeSize, char* key, int keySize, int* flags), {
  const event = QX.nextKey();
  if (!event) return 0;
  if (event.kind !== 3) stringToUTF8(event.code, code, codeSize);
  if (event.kind === 1) {
    stringToUTF8(event.key, key, keySize);
    // HEAP32 counts in four-byte steps, hence the shift of the address; Shift with Caps Lock
    // stores 3.
    HEAP32[flags >> 2] = (event.shift ? 1 : 0) | (event.capsLock ? 2 : 0);
  }
  return event.kind;
});

EM_JS(void, qx_page_viewport, (int* width, int* height), {
  const size = QX.viewport();
  HEAP32[width >> 2] = size.width;
  HEAP32[height >> 2] = size.height;
});

// `pixels` stays a byte address, for HEAPU8, while `areas` becomes an index into HEAP32.
EM_JS(void, qx_page_present, (const std::uint8_t* pixels, int x, int y, int width, int height, const int* areas,
                              int count), {
  QX.present(HEAPU8, pixels, x, y, width, height, HEAP32, areas >> 2, count);
});

EM_JS(int, qx_page_scales, (), { return QX.scales() ? 1 : 0; });

EM_JS(void, qx_page_present_screen, (const std::uint8_t* pixels, int sourceWidth, int x, int y, int width, int height), {
  QX.presentScreen(HEAPU8, pixels, sourceWidth, x, y, width, height);
});

EM_JS(int, qx_page_audio_rate, (), { return QX.audioRate(); });

EM_JS(int, qx_page_audio_backlog, (), { return QX.audioBacklog(); });

// The slice is a copy, so FeedSound may refill its buffer at once; both bounds count floats, not
// bytes.
EM_JS(void, qx_page_audio_push, (const float* samples, int count), {
  QX.audioPush(HEAPF32.slice(samples >> 2, (samples >> 2) + count));
});

EM_JS(void, qx_page_tone, (double seconds, double frequency), { QX.tone(seconds, frequency); });

EM_JS(void, qx_page_persist, (), { QX.persist(); });

EM_JS(void, qx_page_directory_ready, (), { QX.directoryReady(); });

EM_JS(void, qx_page_notice, (const char* line), { QX.notice(UTF8ToString(line)); });

EM_JS(void, qx_page_files, (const char* directory, const char* endDirectory), {
  QX.files(UTF8ToString(directory), UTF8ToString(endDirectory));
});

EM_JS(void, qx_page_replaying, (), { QX.replaying(); });

EM_JS(void, qx_page_link_refused, (), { QX.linkRefused(); });

EM_JS(void, qx_page_result, (const char* line), { QX.result(UTF8ToString(line)); });

EM_JS(void, qx_page_deck, (const char* mode, double position, double length, double speed), {
  QX.deck(UTF8ToString(mode), position, length, speed);
});

// The text becomes a JavaScript string during the call, so the temporary that Stakes::Set passes
// lives long enough.
EM_JS(void, qx_page_stake, (int stake, const char* score), { QX.stake(stake, UTF8ToString(score)); });

EM_JS(void, qx_page_ended, (int status, const char* line, int storedFile), {
  QX.ended(status, UTF8ToString(line), storedFile !== 0);
});
