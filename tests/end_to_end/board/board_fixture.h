// What the board's end-to-end suites share: a scratch folder, a database
// of the test's own on the backend the suite is given, and a board started
// on it (with the tests' settings and any of the test's own).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/end_to_end/board/board_process.h"

namespace board_test {

class BoardTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    database_ = std::make_unique<TestDatabase>(GetParam(), scratch_.path());
    QX_NEED_DATABASE(*database_);
  }

  // A board on the test's database; `name` names its folder (its log).
  BoardProcess& StartBoard(std::vector<std::string> settings = {}, const std::string& name = "board") {
    BoardOptions options;
    options.db = database_->where();
    options.settings = std::move(settings);
    boards_.push_back(std::make_unique<BoardProcess>(scratch_.path() / name, options));
    std::string error;
    started_ = boards_.back()->Start(error);
    EXPECT_TRUE(started_) << error;
    return *boards_.back();
  }

  Scratch scratch_;
  std::unique_ptr<TestDatabase> database_;
  std::vector<std::unique_ptr<BoardProcess>> boards_;
  bool started_ = false;
};

inline std::string BackendParamName(const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); }

#define QX_ON_BOTH_DATABASES(suite)                                                                           \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(::board_test::Backend::SQLite, ::board_test::Backend::PostgreSQL), \
                           ::board_test::BackendParamName)

// Each game's answer, looked up by the recording's SHA-256.
inline std::string RecordingOf(const HttpAnswer& answer) {
  const nlohmann::json json = answer.Json();
  return json.is_object() && json.contains("recording") && json["recording"].is_string() ? json["recording"].get<std::string>()
                                                                                        : std::string();
}

// `each(client, i)` for i from 0 to count - 1, on `threads` threads with
// a client each.
template <typename Each>
void InParallel(int threads, int port, std::size_t count, Each each) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      HttpClient client(port);
      for (std::size_t i; (i = next++) < count;) each(client, i);
    });
  }
  for (std::thread& thread : running) thread.join();
}

// A field of an answer's JSON by value (an array when it is not there),
// for a loop over it: the answer's JSON itself is a temporary.
inline nlohmann::json FieldOf(const HttpAnswer& answer, const char* key) {
  nlohmann::json json = answer.Json();
  if (!json.is_object() || !json.contains(key)) return nlohmann::json::array();
  return json[key];
}

}  // namespace board_test
