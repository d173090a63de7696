/*
 * Starts the verifier's child when asked by the first argument, otherwise the board.
 */
#include <string_view>

#include "board/server/board_server.h"
#include "board/verifier/verifier.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--verify-child") return RunVerifyChild(argc, argv);
  return RunBoard(argc, argv);
}
