// What the verifier child and its parent say to each other: the child
// reads the recording on standard input and answers one JSON object on
// standard output,
//   {"outcome":"proven","format":2,"games":[{"difficulty":"3","score":436,
//    "level":1,"playTicks":...,"lost":true,"setBest":true}],
//    "best":{"name":"Demo","score":436}}          ("best":null without one)
//   {"outcome":"refused","line":"..."}   the recording's fault
//   {"outcome":"failed","line":"..."}    the machine's
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "board/verifier/verifier.h"

// The most of a recording the child reads: the server's bodies are far
// smaller; this bounds a child run by hand.
inline constexpr std::size_t kMostChildInputBytes = 16u << 20;
inline constexpr const char* kMostChildInputText = "16 MiB";
// The most of a child's answer its parent reads.
inline constexpr std::size_t kMostChildAnswerBytes = 1u << 20;
// The child's exit status when it ran out of memory (operator new failed).
inline constexpr int kChildOutOfMemoryStatus = 3;
// The recording's name in the lines when the parent gives none.
inline constexpr const char* kSubmittedRecordingName = "the submitted recording";

// `text` as one line: line breaks and other control characters become
// blanks.
std::string OneLine(std::string_view text);
// A score or level: a whole number as such, null when it is not finite.
nlohmann::json JsonNumber(double value);

// Reads a child's answer into `verification` (Proven, Refused or Failed);
// false when it is not one.
bool ReadChildAnswer(std::string_view text, Verification& verification);
