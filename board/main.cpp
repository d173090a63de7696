#include <cstdio>

#include "board/server/board_server.h"

int main() {
  std::fputs("quandelmorix-board: not yet\n", stderr);
  return 1;
}
