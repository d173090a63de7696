// The board's statements, one text for both databases where they agree.
//
// Recordings are found by their SHA-256 and named elsewhere by their id,
// which counts them in the order stored.
//
// The order of games, the same everywhere (the best table, its ranks, the
// week's board): the higher score first; on a tie the earlier submission,
// then the recording stored first and the game's index, so that two
// instances storing at the same millisecond still agree on one order.
#pragma once

#include "board/store/sql_session.h"

namespace board_store {

enum QueryId : int {
  kBeginWriteId,
  kBeginReadId,
  kCommitId,
  kRollbackId,
  kInsertRecordingId,
  kInsertGameId,
  kInsertSubmissionId,
  kUpsertBestId,
  kRecordingIdOfId,
  kShaOfId,
  kGamesOfId,
  kBestOfId,
  kCountHigherId,
  kCountEqualEarlierId,
  kBoardAllId,
  kBoardSinceId,
  kRecordingId,
  kRunsByNameId,
  kRunsAfterId,
  kReadSecretId,
  kInsertSecretId,
  kQueryCount
};

// SQLite takes the write lock at BEGIN IMMEDIATE, so that a transaction
// never fails half-way on another writer; PostgreSQL reads BEGIN.
inline constexpr Query kBeginWrite{kBeginWriteId, "BEGIN IMMEDIATE", "BEGIN"};
inline constexpr Query kBeginRead{kBeginReadId, "BEGIN"};
inline constexpr Query kCommit{kCommitId, "COMMIT"};
inline constexpr Query kRollback{kRollbackId, "ROLLBACK"};

inline constexpr Query kInsertRecording{kInsertRecordingId,
  "INSERT INTO recordings (sha256, run_digest, bytes, format_version, build, stored_ms) "
  "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING RETURNING id"};
inline constexpr Query kRecordingIdOf{kRecordingIdOfId,
  "SELECT id FROM recordings WHERE sha256 = $1 OR run_digest = $2 ORDER BY id LIMIT 1"};
inline constexpr Query kShaOf{kShaOfId, "SELECT sha256 FROM recordings WHERE id = $1"};
inline constexpr Query kInsertGame{kInsertGameId,
  "INSERT INTO games (recording, game_index, difficulty, score, level, play_ticks, name, submitted_ms, live) "
  "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)"};
inline constexpr Query kInsertSubmission{kInsertSubmissionId,
  "INSERT INTO submissions (recording, source, submitted_ms) VALUES ($1, $2, $3)"};

// The name's best at a difficulty, replaced only by a better game: the
// row is locked while the condition is weighed, so that two instances
// storing at once leave the better of their games.
#define QX_UPSERT_BEST_WHEN_BETTER                                                                    \
  "ON CONFLICT (difficulty, name) DO UPDATE SET recording = excluded.recording, "                     \
  "game_index = excluded.game_index, score = excluded.score, submitted_ms = excluded.submitted_ms "   \
  "WHERE excluded.score > best.score OR (excluded.score = best.score AND "                            \
  "(excluded.submitted_ms, excluded.recording, excluded.game_index) < "                               \
  "(best.submitted_ms, best.recording, best.game_index))"
inline constexpr Query kUpsertBest{kUpsertBestId,
  "INSERT INTO best (difficulty, name, recording, game_index, score, submitted_ms) "
  "VALUES ($1, $2, $3, $4, $5, $6) " QX_UPSERT_BEST_WHEN_BETTER};

inline constexpr Query kGamesOf{kGamesOfId,
  "SELECT game_index, difficulty, score, level, play_ticks, name FROM games WHERE recording = $1 "
  "ORDER BY game_index"};
inline constexpr Query kBestOf{kBestOfId,
  "SELECT recording, game_index, score, submitted_ms FROM best WHERE difficulty = $1 AND name = $2"};
inline constexpr Query kCountHigher{kCountHigherId,
  "SELECT COUNT(*) FROM best WHERE difficulty = $1 AND score > $2"};
inline constexpr Query kCountEqualEarlier{kCountEqualEarlierId,
  "SELECT COUNT(*) FROM best WHERE difficulty = $1 AND score = $2 AND "
  "(submitted_ms, recording, game_index) < ($3, $4, $5)"};

// All time: the best table in its order, one row a name.
inline constexpr Query kBoardAll{kBoardAllId,
  "SELECT b.name, g.score, g.level, g.play_ticks, g.submitted_ms, r.sha256, g.live "
  "FROM best b JOIN games g ON g.recording = b.recording AND g.game_index = b.game_index "
  "JOIN recordings r ON r.id = b.recording "
  "WHERE b.difficulty = $1 ORDER BY b.score DESC, b.submitted_ms, b.recording, b.game_index LIMIT $2"};
// Since a time: the games of the period by their submission (what the
// ranking needs is in the index), the best of each name among them, and
// only for the rows shown the rest of their games and recordings.
inline constexpr Query kBoardSince{kBoardSinceId,
  "SELECT p.name, p.score, g.level, g.play_ticks, p.submitted_ms, r.sha256, g.live FROM ("
  "SELECT name, score, submitted_ms, recording, game_index FROM ("
  "SELECT name, score, submitted_ms, recording, game_index, "
  "ROW_NUMBER() OVER (PARTITION BY name ORDER BY score DESC, submitted_ms, recording, game_index) AS place "
  "FROM games WHERE difficulty = $1 AND submitted_ms >= $2 AND name IS NOT NULL) AS period "
  "WHERE place = 1 ORDER BY score DESC, submitted_ms, recording, game_index LIMIT $3) AS p "
  "JOIN games g ON g.recording = p.recording AND g.game_index = p.game_index "
  "JOIN recordings r ON r.id = p.recording ORDER BY p.score DESC, p.submitted_ms, p.recording, p.game_index"};

inline constexpr Query kRecording{kRecordingId, "SELECT bytes FROM recordings WHERE sha256 = $1"};
inline constexpr Query kRunsByName{kRunsByNameId,
  "SELECT COUNT(DISTINCT recording) FROM games WHERE name = $1 AND name IS NOT NULL "
  "AND submitted_ms >= $2 AND difficulty BETWEEN 3 AND 5"};
inline constexpr Query kRunsAfter{kRunsAfterId,
  "SELECT id, sha256, bytes, format_version, build FROM recordings WHERE id > $1 ORDER BY id LIMIT $2"};

inline constexpr Query kReadSecret{kReadSecretId, "SELECT value FROM secret WHERE id = 1"};
inline constexpr Query kInsertSecret{kInsertSecretId,
  "INSERT INTO secret (id, value) VALUES (1, $1) ON CONFLICT (id) DO NOTHING"};

// The schema's version: its table, and every step from one version to the
// next (the first makes the tables), per database.
inline constexpr int kSchemaVersion = 1;
inline constexpr Query kSchemaVersionTable{-1,
  "CREATE TABLE IF NOT EXISTS schema_version (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL)"};
inline constexpr Query kSetSchemaVersion{-1,
  "INSERT INTO schema_version (id, version) VALUES (1, $1) "
  "ON CONFLICT (id) DO UPDATE SET version = excluded.version"};
inline constexpr Query kHasSchemaVersion{-1,
  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'",
  "SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = 'schema_version'"};
inline constexpr Query kReadSchemaVersion{-1, "SELECT version FROM schema_version WHERE id = 1"};

}  // namespace board_store
