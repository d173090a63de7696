/*
 * Replays stored recordings through the verifier pool and reports those whose result no longer
 * matches what was stored. Each run the store hands over is submitted to the pool, and Compare
 * books the answer in a Tally shared under its mutex. The wait for nothing in flight must come
 * before the totals are read and before the Tally goes out of scope, since the callbacks refer to
 * it.
 */
#include "board/server/reverify.h"

#include <condition_variable>
#include <mutex>

#include "board/server/api.h"
#include "frontends/common/run/verify.h"

std::string GamesText(const std::vector<ProvenGame>& games) {
  if (games.empty()) return "no lost game";
  std::string text;
  for (const ProvenGame& game : games) {
    if (!text.empty()) text += "; ";
    char line[160];
    std::snprintf(line, sizeof line, "game %d: difficulty %d, %.15g, level %.15g, %s", game.gameIndex + 1,
                  game.difficulty, game.score, game.level, PlayTimeText(game.playTicks).c_str());
    text += line;
  }
  return text;
}

// Compares by position and with exact equality, scores and levels included, so the same games in
// another order count as a change.
bool SameGames(const std::vector<ProvenGame>& a, const std::vector<ProvenGame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].gameIndex != b[i].gameIndex || a[i].difficulty != b[i].difficulty || a[i].score != b[i].score ||
        a[i].level != b[i].level || a[i].playTicks != b[i].playTicks) {
      return false;
    }
  }
  return true;
}

namespace {

struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  int inFlight = 0;
  int done = 0;
  int differ = 0;
  std::string failure;
};

void Compare(const StoredRun& run, const Verification& now, std::ostream& out, Tally& tally) {
  std::string nowText;
  bool same = false;
  if (now.outcome == Verification::Outcome::Proven) {
    const std::vector<ProvenGame> games = GamesToStore(now, "");
    same = SameGames(run.games, games);
    nowText = GamesText(games);
  } else if (now.outcome == Verification::Outcome::Refused) {
    nowText = "refused: " + AnswerLine(now.line);
  }
  std::lock_guard<std::mutex> lock(tally.mutex);
  // No verdict on the recording: it is left out of both counts. Only the first such failure is
  // kept, and it makes later runs return before they are submitted.
  if (now.outcome == Verification::Outcome::Failed || now.outcome == Verification::Outcome::Busy) {
    if (tally.failure.empty()) tally.failure = "cannot verify " + run.sha256 + ": " + AnswerLine(now.line);
  } else {
    ++tally.done;
    if (!same) {
      ++tally.differ;
      out << run.sha256 << ": stored " << GamesText(run.games) << " now " << nowText << "\n";
    }
  }
}

}  // namespace

int Reverify(BoardStore& store, VerifierPool& pool, std::ostream& out, std::string& error) {
  Tally tally;
  // A few at a time, so that all the verifiers work and the store's
  // reading is never far ahead of them.
  constexpr int kMostInFlight = 64;
  const StoreStatus status = store.ForEachRun([&](const StoredRun& run) {
    std::unique_lock<std::mutex> lock(tally.mutex);
    if (!tally.failure.empty()) return false;
    for (;;) {
      tally.changed.wait(lock, [&] { return tally.inFlight < kMostInFlight; });
      ++tally.inFlight;
      // Let go across Submit, since the completion callback locks the same mutex.
      lock.unlock();
      // The callback holds its own copy of the run, so it does not depend on how long the store's
      // reference lasts.
      const bool taken = pool.Submit(run.recording, "the stored recording " + run.sha256, [&, run](Verification now) {
        Compare(run, now, out, tally);
        std::lock_guard<std::mutex> relock(tally.mutex);
        --tally.inFlight;
        // Notified with the mutex held, so Reverify cannot see zero and destroy the Tally before
        // this call is done.
        tally.changed.notify_all();
      });
      lock.lock();
      if (taken) return true;
      --tally.inFlight;
      // With nothing in flight, the wait below for a count under zero would never end.
      if (tally.inFlight == 0) {
        // A queue that takes nothing even when idle: one at a time.
        lock.unlock();
        Compare(run, pool.VerifyNow(run.recording, "the stored recording " + run.sha256), out, tally);
        return true;
      }
      // Full: again once one of those in flight is done.
      const int before = tally.inFlight;
      tally.changed.wait(lock, [&] { return tally.inFlight < before; });
    }
  });
  std::unique_lock<std::mutex> lock(tally.mutex);
  tally.changed.wait(lock, [&] { return tally.inFlight == 0; });
  if (status != StoreStatus::Ok) {
    error = "the board's database " + store.Describe() + " is unavailable";
    return 2;
  }
  if (!tally.failure.empty()) {
    error = tally.failure;
    return 2;
  }
  out << "reverified " << tally.done << " recordings: " << tally.differ << " changed\n";
  // 0 when all match and 1 when some differ; the returns above give 2 when the store or a
  // verification failed.
  return tally.differ == 0 ? 0 : 1;
}
