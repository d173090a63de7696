#include "platform/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSignificant = 7;

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string NumberText(float x) {
  std::string text = x < 0 ? "-" : " ";
  // A single never holds these in the game; they are written plainly rather
  // than as digits of nothing.
  if (std::isnan(x)) return text + "NaN";
  if (std::isinf(x)) return text + "Inf";
  if (x == 0) return text + "0";
  // Whole numbers of up to seven digits are their own digits; the play loop
  // prints two of them every frame, so they skip the exact expansion.
  const float magnitude = std::fabs(x);
  if (magnitude < 1e7f && magnitude == std::floor(magnitude)) {
    return text + std::to_string(static_cast<long>(magnitude));
  }

  // Every single has a finite decimal expansion of at most 112 significant
  // digits; this prints it exactly, as d.ddd...e+XX.
  char exact[160];
  std::snprintf(exact, sizeof exact, "%.120e", std::fabs(static_cast<double>(x)));
  std::string digits;
  const char* c = exact;
  for (; *c != 'e'; ++c) {
    if (IsDigit(*c)) digits += *c;
  }
  int p = std::atoi(c + 1) + 1;  // |x| = 0.d1d2... x 10^p

  // Seven digits, rounding half up at the eighth.
  const bool roundUp = digits[kSignificant] >= '5';
  digits.resize(kSignificant);
  if (roundUp) {
    int i = kSignificant - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++p;
    } else {
      ++digits[static_cast<std::size_t>(i)];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());

  if (p > kSignificant || std::abs(p - n) > kSignificant) {
    text += digits[0];
    if (n > 1) {
      text += '.';
      text.append(digits, 1);
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%02d", p - 1 < 0 ? '-' : '+', std::abs(p - 1));
    return text + exponent;
  }
  if (p <= 0) return text + "." + std::string(static_cast<std::size_t>(-p), '0') + digits;
  if (p < n) return text + digits.substr(0, static_cast<std::size_t>(p)) + "." + digits.substr(static_cast<std::size_t>(p));
  return text + digits + std::string(static_cast<std::size_t>(p - n), '0');
}

double TextNumber(const std::string& text) {
  // Blanks, tabs and line feeds count nowhere, not even inside the number.
  std::string s;
  for (const char c : text) {
    if (!IsSkipped(c)) s += c;
  }
  std::size_t i = 0;

  if (i < s.size() && s[i] == '&') {
    // &H hexadecimal, &O or a bare & octal. The value is taken as written,
    // without folding it into 16 bits.
    ++i;
    int base = 8;
    if (i < s.size() && (s[i] == 'H' || s[i] == 'h')) {
      base = 16;
      ++i;
    } else if (i < s.size() && (s[i] == 'O' || s[i] == 'o')) {
      ++i;
    }
    double value = 0;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0 || d >= base) break;
      value = value * base + d;
    }
    return value;
  }

  // Gather what fits into a clean number for strtod.
  std::string clean;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  bool mantissaDigits = false, point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      mantissaDigits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    clean += s[i];
  }
  if (!mantissaDigits) return 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    std::string exponent = "e";
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
    const std::size_t first = j;
    while (j < s.size() && IsDigit(s[j])) exponent += s[j++];
    if (j > first) clean += exponent;  // "1E" and "1E+" read as 1
  }
  // + 0.0 turns a negative zero into zero.
  return std::strtod(clean.c_str(), nullptr) + 0.0;
}
