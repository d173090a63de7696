/*
 * Reads the command line into BoardOptions and a BoardCommand. ParseBoardOptions walks the
 * arguments once: flags set a bool, text options fill a string field, and numeric ones are looked
 * up in the Settings table, which holds the range, scale and destination of each. What the options
 * demand of each other is checked after the loop, so it does not depend on their order, and a bad
 * argument is refused even beside --help. When an option is repeated, the last value stands. On
 * failure the options may already hold values read before the bad one.
 */
#include <charconv>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "board/server/board_server.h"
#include "board/server/listen_address.h"
#include "board/server/rate_limit.h"

std::string BoardBuild() { return QX_BOARD_BUILD; }

// Plain text, tied to nothing: an option changed in Settings or in ParseBoardOptions has to be
// changed here by hand too.
std::string BoardUsage() {
  return "usage: quandelmorix-board --listen ADDRESS:PORT --db FILE|postgresql://... [--site DIR] [settings]\n"
         "       quandelmorix-board --db FILE|postgresql://... --reverify\n"
         "       quandelmorix-board --help | --version\n"
         "\n"
         "Takes recordings of Quandelmorix! (POST /api/v1/submissions), replays each on its own copy of the game,\n"
         "and ranks only what the replay proves (GET /api/v1/boards/3..5, the page /board).\n"
         "\n"
         "  --listen ADDRESS:PORT     where to listen (127.0.0.1:8080; [::1]:8080; port 0 takes a free one)\n"
         "  --db FILE|URI             the board's SQLite file, or a postgresql:// URI\n"
         "  --site DIR                serve the game's page from DIR at /\n"
         "  --reverify                replay every stored recording with this build, list what changed\n"
         "  --picture FILE            the title picture replays are given (default: the installed one)\n"
         "  --scratch DIR             where verifications run (default: $TMPDIR or /tmp)\n"
         "  --trusted-proxy ADDRESS   a reverse proxy whose X-Forwarded-For names the client, for the rate limits\n"
         "  --workers N               verifiers at once (0: one per core; 0)\n"
         "  --queue N                 verifications waiting beyond those (64)\n"
         "  --verify-cpu-ms N         CPU time of one verification (5000)\n"
         "  --verify-wall-ms N        its time from start to answer (10000)\n"
         "  --verify-memory-mb N      its memory (512)\n"
         "  --verify-file-kb N        the largest file it writes (1024)\n"
         "  --verify-open-files N     the files it may hold open (32)\n"
         "  --per-address-hour N      submissions an address may make an hour (60)\n"
         "  --per-name-day N          ranked submissions a name may have a day (200)\n"
         "  --max-body-kb N           a submission's size as sent (1024)\n"
         "  --max-unpacked-kb N       its size after gzip (4096)\n"
         "  --connections-per-address N  connections one address may hold (64)\n"
         "  --max-connections N       connections at once (4096)\n"
         "  --header-timeout-ms N     to a request's headers: from a connection, or from an answer\n"
         "                            and the idle time-out after it (10000)\n"
         "  --body-timeout-ms N       from the headers to the end of the body (30000)\n"
         "  --idle-timeout-ms N       a connection with nothing happening (30000)\n"
         "  --threads N               HTTP threads (0: one per core; 0)\n"
         "  --board-cache-ms N        how long a board read serves the next requests (0: none; 1000)\n"
         "  --help, --version\n";
}

namespace {

// The parse has to reach the end of the text, so "5s", " 5" and "+5" are refused, and a number too
// large for 64 bits fails in from_chars. The value is written even when it is then found out of
// range, so a caller must look at the result first.
bool Integer(std::string_view text, std::int64_t least, std::int64_t most, std::int64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end && value >= least && value <= most;
}

// One numeric option. The range applies to the number as typed, before the scale turns it into the
// unit that is stored.
struct Setting {
  const char* option;
  std::int64_t least;
  std::int64_t most;
  std::int64_t scale;  // the value is kept times this
  std::function<void(BoardOptions&, std::int64_t)> put;
};

// Built on the first call and shared after that, so the pointer ParseBoardOptions takes into it
// stays valid. The upper bounds also keep the arithmetic in range: the largest memory setting is
// 2^20 times 2^20 = 2^40, well within 64 bits, and the values cast to int have a scale of 1 and a
// bound of at most 1'000'000'000.
const std::vector<Setting>& Settings() {
  static const std::vector<Setting> settings = {
      {"--workers", 0, 1024, 1, [](BoardOptions& o, std::int64_t v) { o.verifier.workers = static_cast<int>(v); }},
      {"--queue", 0, 1'000'000, 1, [](BoardOptions& o, std::int64_t v) { o.verifier.queue = static_cast<int>(v); }},
      {"--verify-cpu-ms", 1, 3'600'000, 1, [](BoardOptions& o, std::int64_t v) { o.verifier.cpuMs = static_cast<int>(v); }},
      {"--verify-wall-ms", 1, 3'600'000, 1, [](BoardOptions& o, std::int64_t v) { o.verifier.wallMs = static_cast<int>(v); }},
      {"--verify-memory-mb", 16, 1 << 20, 1 << 20, [](BoardOptions& o, std::int64_t v) { o.verifier.memoryBytes = v; }},
      {"--verify-file-kb", 1, 1 << 24, 1 << 10, [](BoardOptions& o, std::int64_t v) { o.verifier.fileBytes = v; }},
      {"--verify-open-files", 4, 1 << 20, 1, [](BoardOptions& o, std::int64_t v) { o.verifier.openFiles = static_cast<int>(v); }},
      {"--per-address-hour", 1, 1'000'000'000, 1, [](BoardOptions& o, std::int64_t v) { o.submissionsPerAddressHour = static_cast<int>(v); }},
      {"--per-name-day", 1, 1'000'000'000, 1, [](BoardOptions& o, std::int64_t v) { o.submissionsPerNameDay = static_cast<int>(v); }},
      {"--max-body-kb", 1, 1 << 20, 1 << 10, [](BoardOptions& o, std::int64_t v) { o.maxBodyBytes = v; }},
      {"--max-unpacked-kb", 1, 1 << 20, 1 << 10, [](BoardOptions& o, std::int64_t v) { o.maxUnpackedBytes = v; }},
      {"--connections-per-address", 1, 1'000'000, 1, [](BoardOptions& o, std::int64_t v) { o.connectionsPerAddress = static_cast<int>(v); }},
      {"--max-connections", 1, 1'000'000, 1, [](BoardOptions& o, std::int64_t v) { o.maxConnections = static_cast<int>(v); }},
      {"--header-timeout-ms", 1, 3'600'000, 1, [](BoardOptions& o, std::int64_t v) { o.headerTimeoutMs = static_cast<int>(v); }},
      {"--body-timeout-ms", 1, 3'600'000, 1, [](BoardOptions& o, std::int64_t v) { o.bodyTimeoutMs = static_cast<int>(v); }},
      {"--idle-timeout-ms", 1, 3'600'000, 1, [](BoardOptions& o, std::int64_t v) { o.idleTimeoutMs = static_cast<int>(v); }},
      {"--threads", 0, 1024, 1, [](BoardOptions& o, std::int64_t v) { o.threads = static_cast<int>(v); }},
      {"--board-cache-ms", 0, 3'600'000, 1, [](BoardOptions& o, std::int64_t v) { o.boardCacheMs = static_cast<int>(v); }},
  };
  return settings;
}

}  // namespace

bool ParseBoardOptions(int argc, char** argv, BoardOptions& options, BoardCommand& command, std::string& error) {
  command = BoardCommand::Serve;
  bool sawDb = false;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    std::string value;
    bool hasValue = false;
    if (option.rfind("--", 0) == 0) {
      // Cut at the first equals sign, so the value may hold more of them: --db=a=b.sqlite gives
      // the value a=b.sqlite.
      const std::size_t equals = option.find('=');
      if (equals != std::string::npos) {
        value = option.substr(equals + 1);
        option.resize(equals);
        hasValue = true;
      }
    } else {
      error = "unexpected argument " + option + " (see --help)";
      return false;
    }
    // For options that are either there or not: refuses --version=1, and sets the bool only when
    // no value is attached.
    auto flag = [&](bool& what) {
      if (hasValue) {
        error = option + " takes no value";
        return false;
      }
      what = true;
      return true;
    };
    if (option == "--help" || option == "-h") {
      if (!flag(help)) return false;
      continue;
    }
    if (option == "--version") {
      if (!flag(version)) return false;
      continue;
    }
    if (option == "--reverify") {
      if (!flag(options.reverify)) return false;
      continue;
    }
    // Where the option is found decides how its value is read: text points at the field to fill,
    // setting at the numeric entry, and both null means the option is unknown.
    std::string* text = nullptr;
    if (option == "--listen") text = &options.listen;
    if (option == "--db") text = &options.db;
    if (option == "--site") text = &options.site;
    if (option == "--picture") text = &options.picture;
    if (option == "--scratch") text = &options.scratch;
    if (option == "--trusted-proxy") text = &options.trustedProxy;
    const Setting* setting = nullptr;
    for (const Setting& s : Settings()) {
      if (option == s.option) setting = &s;
    }
    if (text == nullptr && setting == nullptr) {
      error = "unknown option " + option + " (see --help)";
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = option + " needs a value";
        return false;
      }
      // Takes the next argument whatever it looks like and moves the index past it, so "--queue
      // -1" reaches the range check as -1 instead of being read as an option.
      value = argv[++i];
    }
    if (text != nullptr) {
      if (value.empty()) {
        error = option + " needs a value";
        return false;
      }
      *text = value;
      // The check after the loop asks for --db on the command line, whatever options.db held
      // before.
      if (option == "--db") sawDb = true;
      // Serves only to test the spelling; the parsed address is dropped and the options keep the
      // text.
      sockaddr_storage proxy{};
      if (option == "--trusted-proxy" && !ParseIpAddress(value, proxy)) {
        error = "--trusted-proxy takes an IP address (127.0.0.1, ::1), not \"" + value + "\"";
        return false;
      }
      continue;
    }
    std::int64_t number = 0;
    if (!Integer(value, setting->least, setting->most, number)) {
      error = option + " takes a whole number from " + std::to_string(setting->least) + " to " +
              std::to_string(setting->most) + ", not \"" + value + "\"";
      return false;
    }
    // In range by now, so the product cannot overflow: --max-body-kb 1024 is stored as 1024 * 1024
    // = 1048576 bytes.
    setting->put(options, number * setting->scale);
  }
  // Help goes before version, and both return before --db is asked for.
  if (help) {
    command = BoardCommand::Help;
    return true;
  }
  if (version) {
    command = BoardCommand::Version;
    return true;
  }
  if (!sawDb) {
    error = "--db is needed: the board's SQLite file or a postgresql:// URI (see --help)";
    return false;
  }
  // Returns before the listening address is looked at, so --reverify works without --listen and
  // does not check one that is given.
  if (options.reverify) {
    command = BoardCommand::Reverify;
    return true;
  }
  ListenAddress address;
  // The parsed address is thrown away: this only makes a listening address that cannot be read
  // fail here, with the message ParseListenAddress wrote.
  if (!ParseListenAddress(options.listen, address, error)) return false;
  return true;
}
