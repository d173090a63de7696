// The little the board's queries need of a database connection, so that
// what they do is written once for SQLite and for PostgreSQL: a statement
// with bound parameters, and its rows.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace board_store {

// A statement. Its parameters are $1, $2, ... (SQLite is given them as
// ?1, ?2, ...). `id` keys its prepared form on each connection; -1: run
// once (the schema's statements), not kept.
struct Query {
  int id = -1;
  const char* sql = nullptr;
  const char* postgresSql = nullptr;  // where PostgreSQL's text differs
};

// A parameter's value, typed so that PostgreSQL gets it in binary; it
// points into the caller's data for the length of the call.
struct Param {
  enum class Kind { Int, Bool, Real, Text, Bytes };
  Kind kind = Kind::Int;
  bool null = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;

  static Param Int(std::int64_t value) { return {Kind::Int, false, value, 0, {}}; }
  static Param Bool(bool value) { return {Kind::Bool, false, value ? 1 : 0, 0, {}}; }
  static Param Real(double value) { return {Kind::Real, false, 0, value, {}}; }
  static Param Text(std::string_view value) { return {Kind::Text, false, 0, 0, value}; }
  static Param Bytes(std::string_view value) { return {Kind::Bytes, false, 0, 0, value}; }
  // Names: an empty one is stored as NULL.
  static Param TextOrNull(std::string_view value) { return {Kind::Text, value.empty(), 0, 0, value}; }
};

class Row {
 public:
  virtual bool IsNull(int column) const = 0;
  virtual std::int64_t Int(int column) const = 0;  // integers and booleans
  virtual double Real(int column) const = 0;
  virtual std::string Text(int column) const = 0;  // text and bytes alike; "" for NULL

 protected:
  ~Row() = default;
};

class Session {
 public:
  using EachRow = std::function<void(const Row&)>;

  // Runs `query`, calling `each` for every row it gives. False when it
  // failed; the session keeps why for the caller's log.
  bool Run(const Query& query, std::initializer_list<Param> params, const EachRow& each = nullptr) {
    return Execute(query, params, each);
  }
 protected:
  virtual bool Execute(const Query& query, std::initializer_list<Param> params, const EachRow& each) = 0;
  ~Session() = default;
};

}  // namespace board_store
