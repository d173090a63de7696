// Every keystroke a keyboard can deliver: each character code, and 0 with
// each scan code.
#pragma once

#include <string>
#include <vector>

#include "frontends/common/keys/keys.h"

inline std::vector<std::string> AllKeys() {
  std::vector<std::string> keys;
  for (int code = 0; code < 256; ++code) {
    keys.emplace_back(1, static_cast<char>(code));
    keys.push_back(ScanKeystroke(code));
  }
  return keys;
}
