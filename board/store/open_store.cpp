#include "board/store/store.h"

std::unique_ptr<BoardStore> OpenBoardStore(const std::string& where, std::string& error) {
  error = where + ": not yet";
  return nullptr;
}
