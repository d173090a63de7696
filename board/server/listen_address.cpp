/*
 * Splits a listening address at its last colon, checks the port, and fills a socket address whose
 * family follows from whether the host is bracketed. The error text is written before any check
 * and cleared only on success, so an early return already carries it.
 */
#include "board/server/listen_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
  const std::size_t colon = text.rfind(':');
  error = "--listen takes ADDRESS:PORT (127.0.0.1:8080, [::1]:8080), not \"" + text + "\"";
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  unsigned number = 0;
  const auto [at, bad] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole port must be digits, from 0 to 65535: in "80x" the parse stops at the x, short of
  // the end, and is refused.
  if (port.empty() || bad != std::errc() || at != port.data() + port.size() || number > 65535) return false;
  address = ListenAddress{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(number));
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) return false;
    address.ipv6 = true;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(number));
    if (host == "localhost") host = "127.0.0.1";
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return false;
  }
  address.host = host;
  address.text = text;
  error.clear();
  return true;
}
