// Parts of the PostgreSQL backend's classes that the backend interfaces do not show.

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "PesgarTestUtil.h"
#include "PostgresVdoConnection.h"
#include "PostgresVdoSet.h"
#include "ZuPgCluster.h"

using zu::test::PgCluster;
using zu::test::RawPg;
using zu::test::UniqueName;

namespace {

TEST(PostgresServerTextTest, SplitsAddressAndPort) {
  struct Case {
    const char* text;
    const char* address;
    const char* port;
  };
  // These two sit on either side of the length limit: 128 characters are still taken whole, while
  // 129 must leave both buffers at their starting values.
  const std::string exactly128(128, '1');
  const std::string over128(129, '1');
  const Case cases[] = {
      {"10.1.2.3:5433", "10.1.2.3", "5433"},
      {"10.1.2.3", "10.1.2.3", "5432"},
      {":5433", ":5433", "5432"},  // a leading colon belongs to the address
      {"10.1.2.3:", "10.1.2.3", ""},
      {"10.1.2.3:5433:9", "10.1.2.3", "5433:9"},
      {exactly128.c_str(), exactly128.c_str(), "5432"},
      {over128.c_str(), "", "5432"},  // ignored
      {nullptr, "", "5432"},
  };
  PostgresVdoConnection conn;
  for (const Case& c : cases) {
    char address[PostgresVdoConnection::kServerBufSize] = "";
    char port[PostgresVdoConnection::kPortBufSize] = "5432";
    conn.Postgre_GetServerInfo(c.text, address, port);
    EXPECT_STREQ(address, c.address) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(port, c.port) << (c.text ? c.text : "(null)");
  }
}

// The login's pairs: the name first, then the caller's address, port, user and password, so
// that libpq, which keeps the last value of a keyword, always takes those.
TEST(PostgresServerTextTest, TheCallersLoginComesAfterTheName) {
  struct Case {
    const char* name;
  };
  // Names that look like a connection string, end in a backslash or contain a blank must all stay
  // one value and not be split into further pairs.
  const Case cases[] = {{"db"}, {"dbname=db options='-c search_path=s1'"},
                        {"dbname=db application_name=x\\"}, {"my db"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto params =
        PostgresVdoConnection::BuildConnParams("10.1.2.3", "5432", k.name, "o'neil", "a\\b c=d");
    // This has to stop the test on failure, because the checks below index up to params[4].
    ASSERT_EQ(params.size(), 5u);
    EXPECT_STREQ(params[0].keyword, "dbname");
    EXPECT_EQ(params[0].value, k.name);
    const char* keys[] = {"hostaddr", "port", "user", "password"};
    // The quote, backslash, blank and equals sign are expected back unescaped, since keyword and
    // value travel as separate strings and no connection string is parsed for them.
    const char* values[] = {"10.1.2.3", "5432", "o'neil", "a\\b c=d"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_STREQ(params[i + 1].keyword, keys[i]);
      EXPECT_EQ(params[i + 1].value, values[i]);
    }
  }
}

// The size counts the terminator, so "abcdef" with size 4 gives "abc" and size 1 leaves room only
// for the empty string. Only trailing blanks go: leading and inner ones stay.
TEST(PostgresVdoSetTest, CopyWithoutTrailingBlanks) {
  struct Case {
    const char* value;
    int size;
    const char* expected;
  };
  const Case cases[] = {
      {"abc  ", 16, "abc"}, {"a b", 16, "a b"}, {"  ", 16, ""},     {"abcdef", 4, "abc"},
      {"abc", 1, ""},       {"ab   ", 3, "ab"}, {" lead", 16, " lead"},
  };
  for (const Case& c : cases) {
    char buf[16];
    // With no zero byte left in the buffer, a match depends on the call writing its own
    // terminator, even for an empty result.
    memset(buf, 'x', sizeof(buf));
    CPostgresVdoSet::CpyDelBlank(buf, c.value, c.size);
    EXPECT_STREQ(buf, c.expected) << '"' << c.value << "\" " << c.size;
  }
}

class PostgresConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pg = PgCluster::Read();
    // A skip raised in SetUp also keeps the test body from running, so the tests can use m_pg
    // without checking it again.
    if (!m_pg.available) GTEST_SKIP() << m_pg.reason;
  }
  PgCluster m_pg;
};

TEST_F(PostgresConnectionTest, ConnectionFactsFollowEachOpen) {
  PostgresVdoConnection conn;
  EXPECT_EQ(conn.GetrConnInfo(), nullptr);
  ASSERT_TRUE(conn.OpenVdoConnection(3, m_pg.ServerText().c_str(), m_pg.database.c_str(),
                                     m_pg.user.c_str(), m_pg.password.c_str()));
  ConnInfo* info = conn.GetrConnInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->databaseType, 3);
  PGconn* pg = static_cast<PGconn*>(info->connHndl);
  ASSERT_NE(pg, nullptr);
  // LockConn hands out the same handle that the info holds; the unlock that follows pairs with it.
  EXPECT_EQ(pg, conn.LockConn());
  conn.UnLockConn();
  EXPECT_EQ(std::string(PQport(pg)), m_pg.port);
  EXPECT_STREQ(PQhostaddr(pg), "127.0.0.1");
  EXPECT_STREQ(PQparameterStatus(pg, "client_encoding"), "GBK");

  // Without a port the default one is used; a null server text gives an empty address.
  testing::internal::CaptureStderr();
  // The result is deliberately not asserted: libpq reports the port of an attempt even when the
  // login fails, so the check works whether or not a server accepts it.
  conn.OpenVdoConnection(3, "127.0.0.1", m_pg.database.c_str(), m_pg.user.c_str(), "x");
  EXPECT_STREQ(PQport(static_cast<PGconn*>(conn.GetrConnInfo()->connHndl)), "5432");
  conn.OpenVdoConnection(3, nullptr, m_pg.database.c_str(), m_pg.user.c_str(), "x");
  PGconn* unnamed = static_cast<PGconn*>(conn.GetrConnInfo()->connHndl);
  EXPECT_STREQ(PQport(unnamed), "5432");
  // Which of the two libpq returns when no address was given does not matter here, so both are
  // accepted.
  EXPECT_TRUE(PQhostaddr(unnamed) == nullptr || *PQhostaddr(unnamed) == '\0');
  testing::internal::GetCapturedStderr();

  // A refused code records itself; the close then leaves the connection alone.
  conn.OpenVdoConnection(2, m_pg.ServerText().c_str(), "", "", "");
  EXPECT_EQ(conn.GetrConnInfo()->databaseType, 2);
  EXPECT_EQ(conn.m_nDataBaseType, 2);
  conn.CloseVdoConnection();
  EXPECT_NE(conn.GetrConnInfo(), nullptr);
}

// Sessions are counted from a second connection through a unique application name, so other
// clients of the server do not disturb the count.
TEST_F(PostgresConnectionTest, ReopeningOrDestroyingEndsTheEarlierServerSession) {
  RawPg watcher(m_pg.ConnText());
  ASSERT_TRUE(watcher.Ok()) << watcher.Error();
  const std::string app = UniqueName("app");
  auto sessions = [&] {
    // A finished session leaves the server's list shortly after.
    std::string n;
    // Polls for at most about two seconds (100 waits of 20 ms). After a timeout the last count is
    // returned, so the failing check shows how many sessions remained.
    for (int i = 0; i < 100; ++i) {
      n = watcher.Scalar("select count(*) from pg_stat_activity where application_name = '" + app + "'");
      if (n == "0" || n == "1") break;
      usleep(20000);
    }
    return n;
  };
  std::string text = m_pg.ConnText("application_name=" + app);
  {
    PostgresVdoConnection conn;
    ASSERT_TRUE(conn.OpenVdoConnectionEx(3, text.c_str()));
    ASSERT_TRUE(conn.OpenVdoConnectionEx(3, text.c_str()));
    ASSERT_TRUE(conn.OpenVdoConnectionEx(3, text.c_str()));
    EXPECT_EQ(sessions(), "1");
  }  // destroyed without a close
  std::string n;
  // The helper above cannot be used here, as it also stops at "1", which is the count while the
  // destroyed connection's session is still ending.
  for (int i = 0; i < 100 && (n = watcher.Scalar("select count(*) from pg_stat_activity where "
                                                 "application_name = '" + app + "'")) != "0";
       ++i)
    usleep(20000);
  EXPECT_EQ(n, "0");
}

// The server writes times in ISO form; every other text is no time and reads as the zero time.
TEST(PostgresVdoSetTimeTest, OnlyIsoDatesAndTimesAreRead) {
  struct Case {
    const char* text;
    bool read;
    const char* time;  // year-month-day hour:minute:second
  };
  // Fractions and zone offsets are accepted but dropped: "13:45:30+05:30" stays 13:45:30 with no
  // conversion. A date alone gets midnight, and a time alone gets a zero date.
  const Case cases[] = {
      {"2024-03-11", true, "2024-03-11 00:00:00"},
      {"2024-03-11 13:45:30", true, "2024-03-11 13:45:30"},
      {"2024-03-11 13:45:30.123456", true, "2024-03-11 13:45:30"},
      {"2024-03-11 13:45:30+05:30", true, "2024-03-11 13:45:30"},
      {"0001-01-01 00:00:00-08", true, "0001-01-01 00:00:00"},
      {"13:45:30", true, "0000-00-00 13:45:30"},  // a time of day
      {"24:00:00", true, "0000-00-00 24:00:00"},
      {"11/03/2024", false, ""},                   // SQL, DMY
      {"11.03.2024 13:45:30", false, ""},          // German
      {"Mon Mar 11 13:45:30 2024", false, ""},     // Postgres
      {"12024-03-11", false, ""},
      {"0044-03-15 BC", false, ""},
      {"infinity", false, ""},
      {"2024-13-01", false, ""},
      {"2024-03-11 25:00:00", false, ""},
      {"2024-03-11 13:45", false, ""},
      {"2024-03-11x", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZuSystemTime t;
    // Starting from all ones shows that a refused text really clears the fields, rather than
    // leaving them as they were.
    memset(&t, 0xff, sizeof(t));
    EXPECT_EQ(CPostgresVdoSet::ParseTime(c.text, t), c.read);
    char text[64];
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    EXPECT_EQ(std::string(text), c.read ? c.time : "0000-00-00 00:00:00");
    // This holds for the ".123456" case too: the fraction is not carried into the milliseconds.
    EXPECT_EQ(t.wMilliseconds, 0);
  }
}

}  // namespace
