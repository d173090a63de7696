// quandelmorix-board --verify-child PICTURE SCRATCH [NAME]: one
// verification in a process of its own, its answer one JSON object.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "board/verifier/child_protocol.h"
#include "board/verifier/sandbox.h"
#include "board/verifier/verifier.h"
#include "frontends/common/run/verify.h"

namespace {

// What the parent gets when it reads no answer: the child is out of
// memory where it cannot say so in JSON.
[[noreturn]] void OutOfMemory() { ::_exit(kChildOutOfMemoryStatus); }

// Standard input, no more than `most` bytes of it; false when it gives
// more, or cannot be read.
bool ReadStandardInput(std::size_t most, std::string& text, bool& tooLarge) {
  tooLarge = false;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (text.size() + static_cast<std::size_t>(got) > most) {
      tooLarge = true;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

nlohmann::json Answer(const char* outcome, const std::string& line) {
  return nlohmann::json{{"outcome", outcome}, {"line", OneLine(line)}};
}

nlohmann::json Proven(const VerifyResult& result) {
  nlohmann::json games = nlohmann::json::array();
  for (const GameResult& game : result.games) {
    games.push_back({{"difficulty", game.difficulty},
                     {"score", JsonNumber(game.score)},
                     {"level", JsonNumber(game.level)},
                     {"playTicks", game.playTicks},
                     {"lost", game.lost},
                     {"setBest", game.setBest}});
  }
  nlohmann::json best = nullptr;
  if (result.hasBest) best = {{"name", result.bestName}, {"score", JsonNumber(result.bestScore)}};
  return {{"outcome", "proven"},
          {"format", result.formatVersion},
          {"run", result.runDigest},
          {"games", games},
          {"best", best}};
}

bool WriteAnswer(const nlohmann::json& answer) {
  // Bytes the recording put in a line need not be UTF-8: they are
  // replaced, not a reason to fail.
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

int RunVerifyChild(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: quandelmorix-board --verify-child PICTURE SCRATCH [NAME]\n", stderr);
    return 2;
  }
  // From the first: a recording that fills the memory while it is read
  // is out of memory too.
  std::set_new_handler(OutOfMemory);
  const std::string picture = argv[2];
  const std::string scratch = argv[3];
  const std::string name = argc == 5 ? argv[4] : kSubmittedRecordingName;
  std::string text;
  bool tooLarge = false;
  if (!ReadStandardInput(kMostChildInputBytes, text, tooLarge)) {
    const bool written = WriteAnswer(tooLarge ? Answer("refused", name + ": larger than " + kMostChildInputText)
                                              : Answer("failed", "cannot read the recording: " + std::string(std::strerror(errno))));
    return written ? 0 : 1;
  }
  ShutInResult shut;
  std::string error;
  if (!ShutIn(scratch, picture, shut, error)) return WriteAnswer(Answer("failed", error)) ? 0 : 1;

  ReplaySources sources;
  sources.playerDirectory = std::nullopt;
  sources.installedPicture = shut.picture;
  sources.givePicture = true;
  VerifyResult result;
  const VerifyStatus status = VerifyRecording(text, name, sources, result, error);
  nlohmann::json answer;
  switch (status) {
    case VerifyStatus::Verified:
      answer = Proven(result);
      break;
    case VerifyStatus::Refused:
      answer = Answer("refused", error);
      break;
    case VerifyStatus::Failed:
      answer = Answer("failed", error);
      break;
  }
  return WriteAnswer(answer) ? 0 : 1;
}
