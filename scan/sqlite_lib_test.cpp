/*
 * Runs the wrapper against SQLite itself in private temporary databases: first the failure
 * returns, then a full pass of create, insert, select and cursor moves.
 */
#include "scan/sqlite_lib.h"

#include <gtest/gtest.h>

namespace {

TEST(SqliteLib, AStatementThatDidNotCompileFailsEveryStep) {
  CSqlLiteConnection closed;
  CSqlCommand command;
  EXPECT_EQ(command.Prepare(closed, u"select 1"), 0);

  CSqlLiteConnection connection;
  ASSERT_TRUE(connection.Open(u""));  // SQLite's private temporary database
  // Prepare returns 1 although the table is missing, so each later call has to catch the null
  // statement itself.
  EXPECT_EQ(command.Prepare(connection, u"select * from nowhere"), 1);
  EXPECT_FALSE(command.BindInt64(1, 5));
  EXPECT_FALSE(command.BindText16(1, u"x"));
  EXPECT_EQ(command.ExecuteNonQuery(), -1);
  CSqlQuery cursor;
  EXPECT_EQ(command.ExecuteQuery(&cursor), 0);
  EXPECT_TRUE(cursor.IsEnd());
}

TEST(SqliteLib, CommandsBindTrue64BitValuesAndCursorsMove) {
  CSqlLiteConnection connection;
  ASSERT_TRUE(connection.Open(u""));
  CSqlCommand create;
  ASSERT_EQ(create.Prepare(connection, u"create table t (a INTEGER, b TEXT)"), 1);
  EXPECT_EQ(create.ExecuteNonQuery(), 0);
  // Cut to 32 bits these would be -1, -1 and 0, so a bind that narrowed its value would show in
  // the number read back below.
  for (std::int64_t v : {std::int64_t{-1}, std::int64_t{0x7FFFFFFFFFFFFFFF}, std::int64_t{-0x7000000000000000}}) {
    CSqlCommand insert;
    ASSERT_EQ(insert.Prepare(connection, u"insert into t values (?, ?)"), 1);
    ASSERT_TRUE(insert.BindInt64(1, v));
    ASSERT_TRUE(insert.BindText16(2, u"\u00e9t\u00e9"));
    EXPECT_EQ(insert.ExecuteNonQuery(), 1);
  }
  CSqlCommand select;
  ASSERT_EQ(select.Prepare(connection, u"select a, b from t where a = ?"), 1);
  ASSERT_TRUE(select.BindInt64(1, -0x7000000000000000));
  CSqlQuery first;
  ASSERT_EQ(select.ExecuteQuery(&first), 1);
  CSqlQuery moved;
  moved = std::move(first);
  EXPECT_TRUE(first.IsEnd());
  ASSERT_FALSE(moved.IsEnd());
  EXPECT_EQ(moved.GetInt64(0), -0x7000000000000000);
  EXPECT_EQ(moved.GetText16(1), u"\u00e9t\u00e9");
  EXPECT_EQ(moved.GetText16(1, 2), u"\u00e9t");
  // The where clause matches one of the three rows, so this step ends the cursor and the read
  // after it falls back to 0.
  EXPECT_FALSE(moved.Next());
  EXPECT_TRUE(moved.IsEnd());
  EXPECT_EQ(moved.GetInt64(0), 0);
}

}  // namespace
