// The site's files: what is inside the folder and may be shown, nothing
// else, however the path is spelt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/server/site.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Lays out a small site beside a folder that is not part of it, and asks OpenSiteFile for URLs
// through a descriptor of the site's folder. SetUp makes the files, the links and a FIFO and opens
// the folder; Read opens one URL, checks the status and gives back the bytes, or the word redirect
// with its location. The tests on this fixture say what is served and what must be NotFound. The
// content type test works on names alone and needs no folder.
class BoardSiteTest : public testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the names below would be relative, and the site would be made in the
    // working directory.
    ASSERT_FALSE(top_.empty());
    fs::create_directories(top_ / "site/sub");
    fs::create_directories(top_ / "site/.git");
    fs::create_directories(top_ / "outside");
    Write(top_ / "site/index.html", "<html>home</html>");
    Write(top_ / "site/app.wasm", "\0asm");
    Write(top_ / "site/sub/index.html", "sub");
    Write(top_ / "site/sub/page.js", "js");
    Write(top_ / "site/.hidden", "secret");
    Write(top_ / "site/.git/config", "secret");
    Write(top_ / "outside/secret.txt", "secret");
    fs::create_symlink(top_ / "outside/secret.txt", top_ / "site/link.txt");
    fs::create_symlink(top_ / "outside", top_ / "site/linkdir");
    // This link stays inside the site, yet it is expected to be refused like the two that lead
    // out.
    fs::create_symlink("index.html", top_ / "site/inner-link.html");
    // A plain open of a FIFO for reading waits for a writer, and there is none here: a server that
    // opened it that way would hang the test.
    ASSERT_EQ(mkfifo((top_ / "site/fifo.txt").c_str(), 0600), 0);
    root_ = open((top_ / "site").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root_, 0);
  }
  void TearDown() override {
    // Still -1 when SetUp stopped before the open, since TearDown runs after a failed SetUp too.
    if (root_ >= 0) close(root_);
  }
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  std::string Read(const std::string& url, SiteStatus expected = SiteStatus::Ok) {
    SiteFile file;
    const SiteStatus status = OpenSiteFile(root_, url, file);
    EXPECT_EQ(status, expected) << url;
    if (status != SiteStatus::Ok) return status == SiteStatus::Redirect ? "redirect " + file.location : "";
    std::string text(static_cast<std::size_t>(file.size), '\0');
    EXPECT_EQ(read(file.fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // After Ok the descriptor belongs to the caller, so each successful Read closes its own.
    close(file.fd);
    return text;
  }

  ScratchFolder scratch_{"qx-site-test"};
  const fs::path& top_ = scratch_.path();
  int root_ = -1;
};

TEST_F(BoardSiteTest, ServesFilesInsideAndIndexForFolders) {
  EXPECT_EQ(Read("/"), "<html>home</html>");
  EXPECT_EQ(Read("/index.html"), "<html>home</html>");
  EXPECT_EQ(Read("//./index.html"), "<html>home</html>");
  EXPECT_EQ(Read("/sub/"), "sub");
  EXPECT_EQ(Read("/sub/page.js"), "js");
  // A folder asked for without its slash is redirected, so that relative links in its index
  // resolve below it.
  EXPECT_EQ(Read("/sub", SiteStatus::Redirect), "redirect /sub/");
}

TEST_F(BoardSiteTest, NothingOutsideHiddenLinkedOrNotARegularFile) {
  // "/sub/.." would end at the site's own root and is refused all the same: the step up itself is
  // not taken, wherever it leads.
  for (const char* url : {"/../outside/secret.txt", "/sub/../../outside/secret.txt", "/..", "/sub/..", "/.hidden",
                          "/.git/config", "/link.txt", "/linkdir/secret.txt", "/linkdir/", "/inner-link.html",
                          "/fifo.txt", "/missing.html", "", "index.html", "/sub\\..\\index.html", "/a\nb"}) {
    Read(url, SiteStatus::NotFound);
  }
}

TEST(BoardSiteTypesTest, TheContentTypeTable) {
  EXPECT_EQ(SiteContentType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(SiteContentType("game.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(SiteContentType("game.wasm"), "application/wasm");
  EXPECT_EQ(SiteContentType("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(SiteContentType("icon.png"), "image/png");
  EXPECT_EQ(SiteContentType("hashes.json"), "application/json");
  EXPECT_EQ(SiteContentType("app.webmanifest"), "application/manifest+json");
  EXPECT_EQ(SiteContentType("icon.svg"), "image/svg+xml");
  EXPECT_EQ(SiteContentType("favicon.ico"), "image/vnd.microsoft.icon");
  EXPECT_EQ(SiteContentType("README.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(SiteContentType("Tazels.efx"), "application/octet-stream");
  // A name that is nothing but a dot and letters has no extension, so this is not taken for a
  // script.
  EXPECT_EQ(SiteContentType(".js"), "application/octet-stream");
}

}  // namespace
