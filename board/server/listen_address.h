// --listen's ADDRESS:PORT: an IPv4 address, or an IPv6 one in brackets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

struct ListenAddress {
  sockaddr_storage address{};
  bool ipv6 = false;
  std::string host;  // as the listening line shows it: "127.0.0.1", "[::1]"
  std::string text;  // as given
};

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error);
