// The board's command line: every setting reaches its field, and a bad one
// is refused in one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/server/board_server.h"
#include "board/server/listen_address.h"

namespace {

// Runs the parser on a command line built like the one main receives. The arguments come by value
// because argv needs pointers to characters that may be changed.
bool Parse(std::vector<std::string> args, BoardOptions& options, BoardCommand& command, std::string& error) {
  // The program's name takes the first place. It has to go in before any pointer is taken, because
  // the insert moves the strings and would leave earlier pointers dangling.
  args.insert(args.begin(), "quandelmorix-board");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // The closing null is in argv but not in the count, as the language promises for main.
  argv.push_back(nullptr);
  return ParseBoardOptions(static_cast<int>(args.size()), argv.data(), options, command, error);
}

TEST(BoardOptionsTest, EverySettingReachesItsField) {
  BoardOptions o;
  BoardCommand command{};
  std::string error;
  // Both ways of giving a value are used, a separate argument and one after an equals sign. The
  // numbers all differ from one another, so two settings that landed in each other's fields would
  // show.
  ASSERT_TRUE(Parse({"--listen", "0.0.0.0:0", "--db=b.db", "--site", "site", "--picture", "p.efx", "--scratch", "/s",
                     "--workers", "3", "--queue=7", "--verify-cpu-ms", "1500", "--verify-wall-ms", "2500",
                     "--verify-memory-mb", "256", "--verify-file-kb", "64", "--verify-open-files", "16",
                     "--per-address-hour", "5", "--per-name-day", "9", "--max-body-kb", "100", "--max-unpacked-kb",
                     "300", "--connections-per-address", "4", "--max-connections", "50", "--header-timeout-ms", "1000",
                     "--body-timeout-ms", "2000", "--idle-timeout-ms", "3000", "--threads", "2", "--trusted-proxy", "::1", "--board-cache-ms", "0"},
                    o, command, error))
      << error;
  // Without an option that names another command, the board serves.
  EXPECT_EQ(command, BoardCommand::Serve);
  EXPECT_EQ(o.listen, "0.0.0.0:0");
  EXPECT_EQ(o.db, "b.db");
  EXPECT_EQ(o.site, "site");
  EXPECT_EQ(o.picture, "p.efx");
  EXPECT_EQ(o.scratch, "/s");
  EXPECT_EQ(o.verifier.workers, 3);
  EXPECT_EQ(o.verifier.queue, 7);
  EXPECT_EQ(o.verifier.cpuMs, 1500);
  EXPECT_EQ(o.verifier.wallMs, 2500);
  // Megabytes on the command line become bytes in the field: 256 << 20 is 268435456. The settings
  // in kB are shifted by 10 in the same way, so 64 becomes 65536.
  EXPECT_EQ(o.verifier.memoryBytes, 256ll << 20);
  EXPECT_EQ(o.verifier.fileBytes, 64 << 10);
  EXPECT_EQ(o.verifier.openFiles, 16);
  EXPECT_EQ(o.submissionsPerAddressHour, 5);
  EXPECT_EQ(o.submissionsPerNameDay, 9);
  EXPECT_EQ(o.maxBodyBytes, 100 << 10);
  EXPECT_EQ(o.maxUnpackedBytes, 300 << 10);
  EXPECT_EQ(o.connectionsPerAddress, 4);
  EXPECT_EQ(o.maxConnections, 50);
  EXPECT_EQ(o.headerTimeoutMs, 1000);
  EXPECT_EQ(o.bodyTimeoutMs, 2000);
  EXPECT_EQ(o.idleTimeoutMs, 3000);
  EXPECT_EQ(o.threads, 2);
  EXPECT_EQ(o.trustedProxy, "::1");
  EXPECT_EQ(o.boardCacheMs, 0);
}

TEST(BoardOptionsTest, CommandsAndDefaults) {
  BoardOptions o;
  BoardCommand command{};
  std::string error;
  // The value contains an equals sign of its own, and must arrive whole.
  ASSERT_TRUE(Parse({"--db", "postgresql:///board?host=/tmp/x", "--reverify"}, o, command, error)) << error;
  EXPECT_EQ(command, BoardCommand::Reverify);
  EXPECT_EQ(o.db, "postgresql:///board?host=/tmp/x");
  // Neither option was given, so these are the defaults.
  EXPECT_EQ(o.listen, "127.0.0.1:8080");
  EXPECT_EQ(o.verifier.queue, 64);
  ASSERT_TRUE(Parse({"--help"}, o, command, error));
  EXPECT_EQ(command, BoardCommand::Help);
  ASSERT_TRUE(Parse({"--version"}, o, command, error));
  EXPECT_EQ(command, BoardCommand::Version);
  // The whole text is compared, so a new version number has to be entered here too.
  EXPECT_EQ(BoardBuild(), "quandelmorix-board 0.1.0");
  // An option added to the parser is not noticed here by itself; it must join this list for its
  // place in the usage text to be checked.
  for (const char* option : {"--picture", "--scratch", "--workers", "--queue", "--verify-cpu-ms", "--verify-wall-ms",
                             "--verify-memory-mb", "--verify-file-kb", "--verify-open-files", "--per-address-hour",
                             "--per-name-day", "--max-body-kb", "--max-unpacked-kb", "--connections-per-address",
                             "--max-connections", "--header-timeout-ms", "--body-timeout-ms", "--idle-timeout-ms",
                             "--threads", "--trusted-proxy", "--board-cache-ms", "--reverify", "--site", "--listen", "--db"}) {
    EXPECT_NE(BoardUsage().find(option), std::string::npos) << option;
  }
}

TEST(BoardOptionsTest, ABadOptionOrValueIsOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* lineHolds;
  };
  // Every case but those about --db itself gives a database first, so that the missing one is not
  // what gets reported. A value that starts with a dash, such as -1, is still read as the value
  // and fails on its range. 3x shows that the whole text must be a number, the row of nines that
  // overflow is refused and not wrapped, and 65536 is one above the highest port. In ::1:80
  // nothing tells the address from the port, hence the brackets.
  const Case cases[] = {
      {{"--listen", "127.0.0.1:1"}, "--db is needed"},
      {{"--db", "b.db", "--frobnicate"}, "unknown option --frobnicate"},
      {{"--db", "b.db", "stray"}, "unexpected argument stray"},
      {{"--db", "b.db", "--workers"}, "--workers needs a value"},
      {{"--db"}, "--db needs a value"},
      {{"--db="}, "--db needs a value"},
      {{"--db", "b.db", "--workers", "two"}, "--workers takes a whole number from 0 to 1024, not \"two\""},
      {{"--db", "b.db", "--workers", "-1"}, "--workers takes"},
      {{"--db", "b.db", "--queue", "3x"}, "--queue takes"},
      {{"--db", "b.db", "--max-body-kb", "0"}, "--max-body-kb takes a whole number from 1"},
      {{"--db", "b.db", "--verify-memory-mb", "99999999999999999999"}, "--verify-memory-mb takes"},
      {{"--db", "b.db", "--header-timeout-ms", ""}, "--header-timeout-ms takes"},
      {{"--db", "b.db", "--reverify=yes"}, "--reverify takes no value"},
      {{"--db", "b.db", "--listen", "8080"}, "--listen takes ADDRESS:PORT"},
      {{"--db", "b.db", "--listen", "127.0.0.1:65536"}, "--listen takes ADDRESS:PORT"},
      {{"--db", "b.db", "--listen", "256.0.0.1:80"}, "--listen takes ADDRESS:PORT"},
      {{"--db", "b.db", "--listen", "::1:80"}, "--listen takes ADDRESS:PORT"},
      {{"--db", "b.db", "--trusted-proxy", "proxy.example"}, "--trusted-proxy takes an IP address"},
      {{"--db", "b.db", "--trusted-proxy", "127.0.0.1:8080"}, "--trusted-proxy takes an IP address"},
  };
  for (const Case& c : cases) {
    // Fresh options for each case: a database left over from the one before could hide that it is
    // missing.
    BoardOptions o;
    BoardCommand command{};
    std::string error;
    EXPECT_FALSE(Parse(c.args, o, command, error)) << c.lineHolds;
    // The line must name the option at fault, not merely say that something is wrong.
    EXPECT_NE(error.find(c.lineHolds), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(BoardOptionsTest, ListenAddresses) {
  ListenAddress address;
  std::string error;
  // An IPv6 address needs its brackets to set it off from the port, and host keeps them.
  ASSERT_TRUE(ParseListenAddress("[::1]:0", address, error)) << error;
  EXPECT_TRUE(address.ipv6);
  EXPECT_EQ(address.host, "[::1]");
  // The same address is used again, so every call must set ipv6 and not only switch it on.
  ASSERT_TRUE(ParseListenAddress("127.0.0.1:8080", address, error)) << error;
  EXPECT_FALSE(address.ipv6);
  // The port is stored in network byte order. The cast fits because this address is IPv4.
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&address.address)->sin_port), 8080);
  // The name is accepted but turned into the IPv4 loopback address.
  ASSERT_TRUE(ParseListenAddress("localhost:1", address, error)) << error;
  EXPECT_EQ(address.host, "127.0.0.1");
}

}  // namespace
