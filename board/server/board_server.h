// The board's HTTP side: the API under /api/v1/, /healthz, /metrics, the
// board's own page and the site's files, on libmicrohttpd, with every
// limit a setting. Untrusted clients: every request is bounded in size and
// time, every answer that refuses says why in one line.
#pragma once

#include <cstdint>
#include <string>

#include "board/verifier/verifier.h"

struct BoardOptions {
  std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT; port 0 takes a free one
  std::string db;                         // FILE or postgresql://...
  std::string site;                       // the page's build, served at /; empty: none
  std::string picture;                    // the installed title picture; empty: found beside the program
  bool reverify = false;                  // --reverify: replay every stored recording, list changes, exit

  VerifierLimits verifier;
  std::string scratch;  // where verifications run; empty: $TMPDIR or /tmp

  // Abuse limits.
  int submissionsPerAddressHour = 60;   // a token bucket per address (salted hash, in memory)
  int submissionsPerNameDay = 200;
  std::int64_t maxBodyBytes = 1 << 20;  // as sent
  std::int64_t maxUnpackedBytes = 4 << 20;  // after gzip
  std::string trustedProxy;  // a reverse proxy's address: its X-Forwarded-For names the client; empty: none
  int connectionsPerAddress = 64;
  int maxConnections = 4096;
  int headerTimeoutMs = 10000;  // from accepting a connection to the end of a request's headers
  int bodyTimeoutMs = 30000;    // from the headers to the end of the body
  int idleTimeoutMs = 30000;    // a kept-alive connection with nothing asked
  int threads = 0;              // libmicrohttpd's pool; 0: one per core
  // How long a board read stays fresh for the next requests (runs stored
  // through this instance show at once; other instances' within this); 0: no cache.
  int boardCacheMs = 1000;
};

// "quandelmorix-board 0.1.0": the build stamped on every result it proves.
std::string BoardBuild();

// What the command line asks for.
enum class BoardCommand {
  Serve,     // listen and serve
  Reverify,  // --reverify
  Help,      // --help: print BoardUsage()
  Version,   // --version: print BoardBuild()
};

// Reads the command line (argv[1] on; "--option VALUE" or "--option=VALUE")
// into `options`. False with the one line why in `error` (a caller exits 2).
bool ParseBoardOptions(int argc, char** argv, BoardOptions& options, BoardCommand& command, std::string& error);

// --help's text.
std::string BoardUsage();

// The program: quandelmorix-board's main for all but --verify-child.
int RunBoard(int argc, char** argv);
