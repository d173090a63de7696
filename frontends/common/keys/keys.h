// The keys: keystrokes as the BIOS delivered them (here), and the keyboard's
// keys by their places, in one table (key_positions.h).
//
// Keystrokes as the PC's BIOS delivered them, for every front end: the
// names scripts and recordings write them by, the characters of code page
// 437 typed as text, the keys without a character, and the typematic
// repeat, all without SDL or a browser's events. A front end maps its own
// key events onto these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

// A keystroke as the program reads it: one character, or the character 0
// followed by the scan code. This makes the second kind.
std::string ScanKeystroke(int scanCode);

// The PC's keys that type a control code or only a scan code.
enum class PcKey {
  Enter, Escape, Backspace, Tab,
  Up, Left, Right, Down, Home, End, PageUp, PageDown, Insert, Delete,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
// Enter 13, Escape 27, Backspace 8, Tab 9, the others 0 and their scan
// code (Up 72, Left 75, F1 59, F11 133, ...).
std::string PcKeystroke(PcKey key);

// The keystroke of the character that starts at `pos` of the UTF-8 `text`:
// a printable ASCII character as itself, a character of code page 437's
// upper half as its code (é is 82h). Advances `pos` past it, or past the
// one byte that starts no valid character. False, for a control character
// or one code page 437 lacks (the euro sign), when no key types it.
bool CharacterKeystroke(std::string_view text, std::size_t& pos, std::string& key);
// A front end's text input as keystrokes: each character that
// CharacterKeystroke takes, the others dropped.
std::vector<std::string> KeystrokesForText(std::string_view utf8);

// A key name of a script or a recording ("a", "K", "enter", "f1", "left",
// "é", ...) into its keystroke. Any keystroke can be written by its code:
// "code:N" for the character N, "scan:N" for 0 and the scan code N (N from
// 0 to 255).
bool ParseKeyName(std::string_view name, std::string& key);
// The reverse: the name ParseKeyName reads back as `key`, for every
// keystroke a keyboard can deliver; empty for anything else.
std::string KeyName(const std::string& key);

// Keystrokes (one character, or 0 and a scan code), two bytes each: a
// script's `type` or a recording's keystrokes due at once may be millions,
// and cost no string for each. Read back as strings.
class KeyList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;

    Iterator() = default;
    Iterator(const KeyList* list, std::size_t index) : list_(list), index_(index) {}
    std::string operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const KeyList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using value_type = std::string;
  using iterator = Iterator;
  using const_iterator = Iterator;

  // `key` is one character, or 0 and a scan code (what ParseKeyName gives).
  void push_back(const std::string& key);
  void reserve(std::size_t keys) { packed_.reserve(keys * 2); }
  std::size_t size() const { return packed_.size() / 2; }
  bool empty() const { return packed_.empty(); }
  std::string operator[](std::size_t index) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }
  bool operator==(const std::vector<std::string>& keys) const;

 private:
  std::string packed_;  // per key: 0 and the character, or 1 and the scan code
};

// The typematic repeat of the PC keyboard, made by us from a front end's
// key-down and key-up so that it is the same everywhere: the key pressed
// last repeats, first after `delay`, then every `interval`. Keys are the
// places on the keyboard (key_positions.h), any but kNoKey.
class Typematic {
 public:
  static constexpr int kNoKey = -1;

  Typematic(Ticks delay, Ticks interval) : delay_(delay), interval_(interval) {}
  // A key went down at `now` and typed `keystrokes`, which it repeats.
  void Press(int key, Ticks now, std::vector<std::string> keystrokes);
  void Release(int key);
  void ReleaseAll() { held_ = kNoKey; }
  // Appends the repeats due by `now`, in order. After a stall (a suspended
  // machine) at most a bufferful of the type-ahead comes, and the repeat
  // keeps its rhythm.
  void Due(Ticks now, std::vector<std::string>& out);
  // The moment of the next repeat, or -1 when no key repeats.
  Ticks NextRepeat() const;

 private:
  Ticks delay_, interval_;
  int held_ = kNoKey;
  std::vector<std::string> keystrokes_;
  Ticks next_ = 0;
};
