// The two databases behind OpenBoardStore.
#pragma once

#include <memory>
#include <string>

#include "board/store/store.h"

namespace board_store {

std::unique_ptr<BoardStore> OpenSqliteStore(const std::string& file, std::string& error);
std::unique_ptr<BoardStore> OpenPostgresStore(const std::string& uri, std::string& error);

}  // namespace board_store
