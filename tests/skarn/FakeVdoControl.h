#ifndef ZU_TESTS_SKARN_FAKEVDOCONTROL_H
#define ZU_TESTS_SKARN_FAKEVDOCONTROL_H

// A test backend plug-in for the database manager: a "server" held in memory that can be
// taken down and restarted. Like the Oracle backend it reports a lost link with code 1 through
// GetLastError. It is built as libolvek.so and libsilvar.so in a folder of its own and
// accepts the codes 2 and 4. Tests reach its state through the export "FakeVdoControl".

#include <atomic>

struct FakeVdoState {
  std::atomic<int> serverUp{1};    // opens succeed only while 1
  std::atomic<int> generation{0};  // a restart: connections of older generations are dead
  std::atomic<int> opens{0};       // successful opens
  std::atomic<int> failedOpens{0};
  std::atomic<int> closes{0};
  std::atomic<int> connections{0};  // live connection objects
  std::atomic<int> sets{0};         // live set objects
  std::atomic<int> setsMade{0};
  std::atomic<int> probes{0};       // statements run through a connection's ExecSQL
  char lastServer[128];             // server text of the last open
  char lastConnSql[256];            // last statement of a connection's ExecSQL
  std::atomic<const char*> lastCall{""};  // last set operation called (name)
  std::atomic<long> lastIndex{-1};         // its column index, when it has one
  char lastText[128];  // its column name or statement text, when it has one (single-threaded use)
};

typedef FakeVdoState* (*PFN_FakeVdoControl)();

// The set's fixed answers, so that a forwarded call can be told from a fallback.
#define FAKE_QUERY 11
#define FAKE_RECORDS 12
#define FAKE_COLUMNS 13
#define FAKE_INT16 14
#define FAKE_INT32 15
#define FAKE_FLOAT 16.5f
#define FAKE_DOUBLE 17.25
#define FAKE_BYTECOUNT 18
#define FAKE_DELETE 19
#define FAKE_BYTE 'b'
#define FAKE_YEAR 2024

#endif
