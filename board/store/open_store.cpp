/*
 * Picks the database by prefix: a postgresql or postgres URI opens PostgreSQL, and any other text
 * goes to SQLite.
 */
#include "board/store/store.h"
#include "board/store/store_backends.h"

std::unique_ptr<BoardStore> OpenBoardStore(const std::string& where, std::string& error) {
  const auto startsWith = [&](const char* prefix) { return where.rfind(prefix, 0) == 0; };
  if (startsWith("postgresql://") || startsWith("postgres://")) return board_store::OpenPostgresStore(where, error);
  return board_store::OpenSqliteStore(where, error);
}
