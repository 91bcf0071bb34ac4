// The client layer over SQLite. One SQLite connection per user session; every call on a
// session runs under the session's lock. Queries keep their rows, so fetches scroll.

#include "ZuOciClient.h"

#include <ctype.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZuOciDate.h"

namespace {

const unsigned int kMagic = 0x5a4f4349;  // "ZOCI"
const char kLost[] = "ORA-03114: not connected to ORACLE";
// Milliseconds for which SQLite keeps retrying on a locked database before a call fails as busy.
const int kBusyMs = 5000;
// A DATE column whose stored text is no date (see zuoci::EncodeDate).
const sb4 kBadDateCode = 1861;
const char kBadDate[] = "ORA-01861: literal does not match format string";

// Number of counted objects alive. Params and defines are left out because their statement owns
// and frees them.
std::atomic<int> g_live{0};

}  // namespace

// Every handle and descriptor starts with this base, so a call can check what it was given.
struct OciObject {
  unsigned int magic = kMagic;
  ub4 kind;
  bool counted;
  OciObject(ub4 k, bool count = true) : kind(k), counted(count) {
    if (counted) ++g_live;
  }
  // Virtual because OCIHandleFree and OCIDescriptorFree delete through this base; the derived
  // members must go with it.
  virtual ~OciObject() {
    magic = 0;
    if (counted) --g_live;
  }
};

namespace {

// Turns a caller's pointer into a typed object, or null when it is null or its magic or kind
// differs. The kind check is what makes the downcast valid, so each struct must be built with the
// kind its callers ask for.
template <class T>
T* As(const void* h, ub4 kind) {
  const OciObject* o = static_cast<const OciObject*>(h);
  if (!o || o->magic != kMagic || o->kind != kind) return nullptr;
  return static_cast<T*>(const_cast<OciObject*>(o));
}

// One SQLite connection of a user session.
struct Link {
  // Held for the whole of each call that uses db or inTrans. Code holding it must not take
  // g_linksLock, because zuOciTestDropLinks takes the two in the opposite order.
  std::mutex lock;
  sqlite3* db = nullptr;
  std::atomic<bool> dropped{false};  // read by fetches without the lock
  // True from a successful OCITransStart until the transaction is ended; SQLite's own savepoint
  // transactions do not set it.
  bool inTrans = false;
};

std::mutex g_linksLock;
std::set<Link*> g_links;  // live links, for the test hook

}  // namespace

struct OCIEnv : OciObject {
  OCIEnv() : OciObject(OCI_HTYPE_ENV) {}
};

// Shared by every set of a connection, which may run in several threads.
struct OCIError : OciObject {
  OCIError() : OciObject(OCI_HTYPE_ERROR) {}
  std::mutex lock;
  // 0 means that nothing was recorded. Successful calls do not reset it, so it describes the
  // latest failure, not the latest call.
  sb4 code = 0;
  std::string text;
};

// Attaching only records the path; the database is opened separately for each session. lastLink
// outlives the session's own reference, which lets OCIServerDetach still report a lost connection.
struct OCIServer : OciObject {
  OCIServer() : OciObject(OCI_HTYPE_SERVER) {}
  std::string path;
  bool attached = false;
  std::shared_ptr<Link> lastLink;  // the link of the last session begun on it
};

struct OCISession : OciObject {
  OCISession() : OciObject(OCI_HTYPE_SESSION) {}
  // Closes the link, so a session freed without OCISessionEnd leaves no open database behind.
  ~OCISession() override;
  std::string user, password;
  std::shared_ptr<Link> link;
};

// Ties a server and a session together for the calls that take a context. Both pointers are
// borrowed: the two handles must stay allocated while the context is used.
struct OCISvcCtx : OciObject {
  OCISvcCtx() : OciObject(OCI_HTYPE_SVCCTX) {}
  OCIServer* server = nullptr;
  OCISession* session = nullptr;
};

namespace {

// One cell, copied out of SQLite. type is a SQLite storage class and tells which member counts: i
// for integers, d for floats, bytes for text and blobs, none for NULL.
struct Value {
  int type = SQLITE_NULL;
  std::string bytes;  // text or blob
  sqlite3_int64 i = 0;
  double d = 0;
};

// The kept rows of a query, one block of cells.
struct Rows {
  size_t ncols = 0;
  std::vector<Value> cells;
  // A statement without columns has ncols 0 and counts as no rows, which also avoids dividing by
  // zero.
  size_t size() const { return ncols ? cells.size() / ncols : 0; }
  const Value* Row(size_t r) const { return &cells[r * ncols]; }
  void clear() {
    cells.clear();
    ncols = 0;
  }
};

struct Column {
  std::string name;
  ub2 type = SQLT_CHR;
  ub2 size = 1;
};

}  // namespace

// A copy of one column description, handed out by OCIParamGet. The statement owns it and drops it
// at the next prepare or execute.
struct OCIParam : OciObject {
  OCIParam() : OciObject(OCI_DTYPE_PARAM, false) {}
  Column col;
};

// Where a fetch puts one column. The pointers are the caller's own buffers and must stay valid for
// as long as rows are fetched; any of them may be null.
struct OCIDefine : OciObject {
  OCIDefine() : OciObject(0x444546, false) {}
  void* value = nullptr;
  sb4 size = 0;
  ub2 dty = 0;
  // -1 for NULL, 0 for a value that fits, and for a cut text its full length, capped at 32767.
  sb2* ind = nullptr;
  ub2* rlen = nullptr;
  ub2* rcode = nullptr;
};

// An SQL text with its complete result. Prepare stores the text, execute fills cols and rows,
// defines then name the output buffers, and each fetch copies one kept row into them.
struct OCIStmt : OciObject {
  OCIStmt() : OciObject(OCI_HTYPE_STMT) {}
  std::string sql;
  std::vector<Column> cols;
  Rows rows;
  long pos = 0;  // current row, from 1; 0 before the first
  // Keyed by column position, from 1. An execute keeps them, so a statement can be run again
  // without defining anew; a prepare drops them.
  std::map<ub4, std::unique_ptr<OCIDefine>> defines;
  std::vector<std::unique_ptr<OCIParam>> params;
  std::shared_ptr<Link> link;  // of the last execute: fetches fail once it is lost
};

// Holds a copy of the fetched value, filled by WriteRow. While reading is true, bytes next to end
// remain to be handed out by OCILobRead.
struct OCILobLocator : OciObject {
  OCILobLocator() : OciObject(OCI_DTYPE_LOB) {}
  std::string bytes;
  bool reading = false;
  size_t next = 0;  // next byte of a piecewise read
  size_t end = 0;
};

struct OCIRowid : OciObject {
  OCIRowid() : OciObject(OCI_DTYPE_ROWID) {}
};

struct OCIThreadMutex : OciObject {
  OCIThreadMutex() : OciObject(0x4d5458) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // The error-checking kind makes a second lock by the same thread return an error instead of
    // hanging, and does the same for an unlock by a thread that does not hold it.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
  }
  ~OCIThreadMutex() override { pthread_mutex_destroy(&m); }
  pthread_mutex_t m;
};

namespace {

// Leaves the list first and releases that lock before taking the link's own, which keeps the lock
// order. Waiting for link->lock lets a running call finish. db becomes null, so closing twice does
// nothing more, and a call that comes later gets the lost-connection error.
void CloseLink(Link* link) {
  {
    std::lock_guard<std::mutex> g(g_linksLock);
    g_links.erase(link);
  }
  std::lock_guard<std::mutex> g(link->lock);
  if (link->db) sqlite3_close_v2(link->db);
  link->db = nullptr;
}

// Records the error, replacing the one before, and returns OCI_ERROR so that callers can return
// its result directly. A null err drops the message but still fails.
sword Fail(OCIError* err, sb4 code, const std::string& text) {
  if (err) {
    std::lock_guard<std::mutex> g(err->lock);
    err->code = code;
    err->text = text;
  }
  return OCI_ERROR;
}

sword Lost(OCIError* err) { return Fail(err, 3114, kLost); }

// The SQLite message as an error of the client's kind.
sword FailDb(OCIError* err, sqlite3* db) {
  // SQLite keeps only the message of the latest call on the connection, so this must run before
  // any clean-up call such as finalize or rollback.
  std::string msg = db ? sqlite3_errmsg(db) : "no database";
  if (msg.rfind("ORA-", 0) == 0) {
    // A message already in the client's form keeps its number: for "ORA-01861: ..." atoi reads
    // "01861" and stops at the colon, giving 1861.
    sb4 code = atoi(msg.c_str() + 4);
    return Fail(err, code, msg);
  }
  if (msg.find("no such table") != std::string::npos)
    return Fail(err, 942, "ORA-00942: table or view does not exist (" + msg + ")");
  return Fail(err, 900, "ORA-00900: " + msg);
}

// Body of the SQL functions to_date and to_timestamp, which differ only in fractions. A NULL text
// gives NULL; a text that does not parse fails the running statement with the parser's reason.
void ToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool fractions) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const char* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  std::string out, reason;
  if (!zuoci::ParseDate(text, format, fractions, out, reason)) {
    sqlite3_result_error(ctx, reason.c_str(), -1);
    return;
  }
  // out is a local string, so SQLITE_TRANSIENT is needed to make SQLite take its own copy.
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

void ToDateFn(sqlite3_context* c, int n, sqlite3_value** v) { ToDate(c, n, v, false); }
void ToTimestampFn(sqlite3_context* c, int n, sqlite3_value** v) { ToDate(c, n, v, true); }

bool RunPlain(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The client's type and size of a column declared as `decl` (null for an expression).
Column Describe(const char* name, const char* decl, const Rows& rows,
                int index) {
  Column c;
  for (const char* p = name ? name : ""; *p; ++p)
    c.name += static_cast<char>((*p >= 'a' && *p <= 'z') ? *p - 32 : *p);
  std::string d;
  for (const char* p = decl ? decl : ""; *p; ++p) d += static_cast<char>(toupper(*p));
  // The number in parentheses: "VARCHAR(20)" gives 20. A missing, zero or negative number, or one
  // of 65535 or more, gives the fallback, so the result fits a ub2.
  auto sizeIn = [&](int fallback) {
    size_t open = d.find('(');
    int n = open == std::string::npos ? 0 : atoi(d.c_str() + open + 1);
    return static_cast<ub2>(n > 0 && n < 65535 ? n : fallback);
  };
  if (!d.empty()) {
    // Tested by prefix, so "NUMBER(10,2)" and "INTEGER" match as well. The order of the tests
    // matters only where one prefix could also begin another type's name.
    if (d.rfind("NUMBER", 0) == 0 || d.rfind("INT", 0) == 0 || d.rfind("REAL", 0) == 0 ||
        d.rfind("FLOAT", 0) == 0 || d.rfind("DOUBLE", 0) == 0 || d.rfind("NUMERIC", 0) == 0) {
      c.type = SQLT_NUM;
      c.size = 22;
    } else if (d.rfind("VARCHAR", 0) == 0 || d.rfind("NVARCHAR", 0) == 0 || d == "TEXT") {
      c.type = SQLT_CHR;
      c.size = sizeIn(4000);
    } else if (d.rfind("CHAR", 0) == 0 || d.rfind("NCHAR", 0) == 0) {
      c.type = SQLT_AFC;
      c.size = sizeIn(1);
    } else if (d == "DATE" || d.rfind("TIMESTAMP", 0) == 0) {
      c.type = SQLT_DAT;
      c.size = 7;
    } else if (d == "BLOB") {
      c.type = SQLT_BLOB;
      c.size = 86;
    } else if (d == "CLOB") {
      c.type = SQLT_CLOB;
      c.size = 86;
    } else {
      // An unknown declared type is treated as text of up to 4000 bytes, and FindOverWide enforces
      // that width too.
      c.type = SQLT_CHR;
      c.size = 4000;
    }
    return c;
  }
  // An expression: by its values.
  c.type = SQLT_CHR;
  // The first number or blob decides the type at once, even after texts. Otherwise the longest
  // text sets the size: 'ab' and 'abcde' give 5. With no rows, or only NULLs and empty texts, it
  // stays 1.
  c.size = 1;
  for (size_t r = 0; r < rows.size(); ++r) {
    const Value& v = rows.Row(r)[index];
    if (v.type == SQLITE_INTEGER || v.type == SQLITE_FLOAT) {
      c.type = SQLT_NUM;
      c.size = 22;
      return c;
    }
    if (v.type == SQLITE_BLOB) {
      c.type = SQLT_BLOB;
      c.size = 86;
      return c;
    }
    if (v.type == SQLITE_TEXT && v.bytes.size() > c.size)
      c.size = static_cast<ub2>(v.bytes.size() < 4000 ? v.bytes.size() : 4000);
  }
  return c;
}

// ---- column widths --------------------------------------------------------------------------
// The server refuses a text longer than its column (ORA-12899) and stores nothing; SQLite keeps
// any length. The rows that a statement writes are noted by SQLite's update hook and checked
// against the width that Describe reports for each text column, before the statement counts
// as done; an over-wide value undoes the whole statement.

struct WrittenRow {
  std::string db, table;
  sqlite3_int64 rowid;
};

// SQLite calls this in the middle of a step, when the hook may not use the connection, so the row
// is only noted here and checked after the statement has finished. A deleted row has no value left
// to check.
void NoteWrite(void* arg, int op, const char* db, const char* table, sqlite3_int64 rowid) {
  if (op == SQLITE_DELETE) return;
  static_cast<std::vector<WrittenRow>*>(arg)->push_back({db ? db : "", table ? table : "", rowid});
}

// Statements that SQLite runs only outside a transaction, or that change the connection
// rather than rows: never wrapped.
bool OutsideTransactions(const std::string& sql) {
  // Only the first word counts, in any letter case: "  VACUUM" gives "vacuum".
  size_t i = 0;
  while (i < sql.size() && isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string word;
  while (i < sql.size() && isalpha(static_cast<unsigned char>(sql[i])))
    word += static_cast<char>(tolower(static_cast<unsigned char>(sql[i++])));
  return word == "pragma" || word == "vacuum" || word == "attach" || word == "detach";
}

// Names cannot be bound as parameters, so they are pasted into the SQL in double quotes with inner
// quotes doubled: a"b becomes "a""b".
std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The first value of the written rows longer than its column, as the server's message; empty
// when every value fits (or a width cannot be looked up: the statement then stands).
std::string FindOverWide(sqlite3* db, const std::vector<WrittenRow>& rows) {
  struct Width {
    std::string name;
    size_t bytes;
  };
  // Filled once per table, so a statement that writes thousands of rows reads each table's columns
  // a single time. A failed lookup is kept as an empty list.
  std::map<std::string, std::vector<Width>> widths;  // by "db.table"
  for (const WrittenRow& w : rows) {
    std::string key = w.db + "." + w.table;
    auto found = widths.find(key);
    if (found == widths.end()) {
      std::vector<Width> list;
      sqlite3_stmt* info = nullptr;
      std::string sql = "pragma " + QuoteName(w.db) + ".table_info(" + QuoteName(w.table) + ")";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &info, nullptr) == SQLITE_OK) {
        while (sqlite3_step(info) == SQLITE_ROW) {
          // In table_info's result, column 1 is the column's name and column 2 its declared type.
          const char* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
          const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
          if (!name || !decl || !*decl) continue;
          // Going through Describe keeps the enforced width equal to the one reported to the
          // client. The declared type is not empty here, so the empty Rows is never looked at.
          Column c = Describe(name, decl, Rows(), 0);
          if (c.type == SQLT_CHR || c.type == SQLT_AFC) list.push_back({name, c.size});
        }
      }
      sqlite3_finalize(info);
      found = widths.emplace(key, std::move(list)).first;
    }
    for (const Width& col : found->second) {
      // The cast to blob makes length count bytes instead of characters, as the widths do: an "é"
      // in UTF-8 counts 2.
      std::string sql = "select length(cast(" + QuoteName(col.name) + " as blob)) from " +
                        QuoteName(w.db) + "." + QuoteName(w.table) + " where rowid = ?1";
      sqlite3_stmt* q = nullptr;
      sqlite3_int64 length = 0;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(q, 1, w.rowid);
        // A NULL value, or a row that is no longer there, leaves length at 0 and so fits.
        if (sqlite3_step(q) == SQLITE_ROW) length = sqlite3_column_int64(q, 0);
      }
      sqlite3_finalize(q);
      // With VARCHAR(5) and the text 'abcdef', length is 6 and the message ends "(actual: 6,
      // maximum: 5)".
      if (length > static_cast<sqlite3_int64>(col.bytes)) {
        std::string table, column;
        for (char ch : w.table) table += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (char ch : col.name) column += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        return "ORA-12899: value too large for column \"" + table + "\".\"" + column +
               "\" (actual: " + std::to_string(length) + ", maximum: " + std::to_string(col.bytes) +
               ")";
      }
    }
  }
  return std::string();
}

// A number as the client's decimal text: integers whole, integral values up to 1e36 with
// every digit, others in the shortest form that reads back the same.
size_t NumberChars(const Value& v, char* buf, size_t size) {
  // Returns the number of characters and writes no terminator. 3.0 gives "3", 0.5 gives "0.5", and
  // 1e36, just outside the fixed range, gives "1e+36". The callers' 128 bytes hold the longest
  // fixed form, 37 characters with its sign.
  std::to_chars_result r;
  if (v.type == SQLITE_INTEGER) {
    r = std::to_chars(buf, buf + size, static_cast<long long>(v.i));
  } else {
    double d = v.d;
    if (d == __builtin_floor(d) && d < 1e36 && d > -1e36)
      r = std::to_chars(buf, buf + size, d, std::chars_format::fixed);
    else
      r = std::to_chars(buf, buf + size, d);
  }
  return static_cast<size_t>(r.ptr - buf);
}

std::string NumberText(const Value& v) {
  if (v.type != SQLITE_INTEGER && v.type != SQLITE_FLOAT) return v.bytes;
  char buf[128];
  return std::string(buf, NumberChars(v, buf, sizeof(buf)));
}

// Writes the current row into the statement's defines; OCI_SUCCESS_WITH_INFO when a text was
// cut to its buffer or a DATE column holds no date (return code 1861 in the define's slot).
sword WriteRow(OCIStmt* st, OCIError* errhp) {
  // The caller must have set pos to an existing row, from 1 to the row count.
  sword status = OCI_SUCCESS;
  const Value* row = st->rows.Row(static_cast<size_t>(st->pos - 1));
  for (auto& entry : st->defines) {
    size_t col = entry.first - 1;
    OCIDefine* d = entry.second.get();
    // Defines survive an execute, so a new result may have fewer columns than they expect.
    if (col >= st->rows.ncols) continue;
    const Value& v = row[col];
    if (d->rcode) *d->rcode = 0;
    if (v.type == SQLITE_NULL) {
      // Only the indicator and length tell of a NULL: the caller's buffer or locator keeps what it
      // held.
      if (d->ind) *d->ind = -1;
      if (d->rlen) *d->rlen = 0;
      continue;
    }
    if (d->ind) *d->ind = 0;
    switch (d->dty) {
      case SQLT_STR: {
        if (!d->value || d->size < 1) break;
        char num[128];
        const char* text = v.bytes.data();
        size_t len = v.bytes.size();
        if (v.type == SQLITE_INTEGER || v.type == SQLITE_FLOAT) {
          len = NumberChars(v, num, sizeof(num));
          text = num;
        }
        // Fixed-width character columns come blank-padded to their width.
        size_t full = len;
        // For a CHAR(5) column, "ab" has a full length of 5 and comes out as "ab" and three
        // blanks, if the buffer has room.
        if (st->cols[col].type == SQLT_AFC && full < st->cols[col].size) full = st->cols[col].size;
        size_t room = static_cast<size_t>(d->size) - 1;
        // One byte is kept for the terminator. A text of 8 bytes and a buffer of 5 give room 4 and
        // n 4: four bytes and the terminator are written, and the indicator gets 8.
        size_t n = full < room ? full : room;
        char* out = static_cast<char*>(d->value);
        size_t copied = len < n ? len : n;
        memcpy(out, text, copied);
        memset(out + copied, ' ', n - copied);
        out[n] = '\0';
        if (d->rlen) *d->rlen = static_cast<ub2>(n);
        if (n < full) {
          // The indicator is a signed 16-bit number, hence the cap.
          if (d->ind) *d->ind = static_cast<sb2>(full < 32767 ? full : 32767);
          status = OCI_SUCCESS_WITH_INFO;
        }
        break;
      }
      case SQLT_DAT: {
        // As on the server, an empty text is NULL.
        if (v.type == SQLITE_TEXT && v.bytes.empty()) {
          if (d->ind) *d->ind = -1;
          if (d->rlen) *d->rlen = 0;
          break;
        }
        unsigned char date[7] = {0, 0, 0, 0, 0, 0, 0};
        const bool isDate = v.type == SQLITE_TEXT && zuoci::EncodeDate(v.bytes, date);
        if (!isDate) {
          // A value that another writer stored and that is no date is never a NULL or a
          // wrong date: the column's return code says so, or the fetch fails without one.
          if (!d->rcode) return Fail(errhp, kBadDateCode, kBadDate);
          *d->rcode = kBadDateCode;
          if (d->value && d->size >= 7) memset(d->value, 0, 7);
          if (d->rlen) *d->rlen = 0;
          status = OCI_SUCCESS_WITH_INFO;
          break;
        }
        if (d->value && d->size >= 7) {
          memcpy(d->value, date, 7);
          if (d->rlen) *d->rlen = 7;
        }
        break;
      }
      case SQLT_BLOB:
      case SQLT_CLOB: {
        // value holds the address of the caller's locator pointer, read again at each fetch, so
        // the caller may put another locator there between rows.
        OCILobLocator* loc =
            d->value ? As<OCILobLocator>(*static_cast<OCILobLocator**>(d->value), OCI_DTYPE_LOB)
                     : nullptr;
        if (loc) {
          loc->bytes = v.type == SQLITE_TEXT || v.type == SQLITE_BLOB ? v.bytes : NumberText(v);
          // Ends a piecewise read that was left unfinished on the previous row's value.
          loc->reading = false;
        }
        break;
      }
      default:
        break;
    }
  }
  return status;
}

// The link of a service context, locked; null (with the error recorded) when there is none.
struct LinkUse {
  // The order of the members matters: they are destroyed in reverse, so the mutex is unlocked
  // before the last reference to its Link can go.
  std::shared_ptr<Link> link;
  std::unique_lock<std::mutex> lock;
};

bool UseLink(OCISvcCtx* svc, OCIError* err, LinkUse& use) {
  if (!svc || !svc->session || !svc->session->link) {
    Fail(err, 1012, "ORA-01012: not logged on");
    return false;
  }
  // The reference is taken before waiting for the lock, so the Link lives on even if its session
  // lets go of it meanwhile. The state is tested only under the lock, as the link may have been
  // closed during the wait.
  use.link = svc->session->link;
  use.lock = std::unique_lock<std::mutex>(use.link->lock);
  if (use.link->dropped || !use.link->db) {
    Lost(err);
    return false;
  }
  return true;
}

}  // namespace

OCISession::~OCISession() {
  if (link) CloseLink(link.get());
}

extern "C" {

// Creates the environment that the handle and descriptor allocations require as parent. It does
// not own them: each must be freed on its own.
sword OCIEnvCreate(OCIEnv** envhpp, ub4 mode) {
  if (!envhpp) return OCI_INVALID_HANDLE;
  *envhpp = new OCIEnv();
  return OCI_SUCCESS;
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type) {
  if (!As<OCIEnv>(parenth, OCI_HTYPE_ENV) || !hndlpp) return OCI_INVALID_HANDLE;
  switch (type) {
    case OCI_HTYPE_ERROR: *hndlpp = new OCIError(); break;
    case OCI_HTYPE_SVCCTX: *hndlpp = new OCISvcCtx(); break;
    case OCI_HTYPE_STMT: *hndlpp = new OCIStmt(); break;
    case OCI_HTYPE_SERVER: *hndlpp = new OCIServer(); break;
    case OCI_HTYPE_SESSION: *hndlpp = new OCISession(); break;
    // An unsupported type leaves *hndlpp untouched.
    default: return OCI_INVALID_HANDLE;
  }
  return OCI_SUCCESS;
}

// type must be the kind the handle was allocated with. Freeing a statement also frees its params
// and defines, and freeing a session closes its connection.
sword OCIHandleFree(void* hndlp, ub4 type) {
  OciObject* o = As<OciObject>(hndlp, type);
  if (!o) return OCI_INVALID_HANDLE;
  delete o;
  return OCI_SUCCESS;
}

sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len,
                      ub4 mode) {
  OCIServer* srv = As<OCIServer>(srvhp, OCI_HTYPE_SERVER);
  if (!srv || !dblink) return OCI_INVALID_HANDLE;
  // dblink is the path of a database file, with a negative length meaning that it ends in a zero
  // byte. Only the existence of a regular file is checked here; whether it opens as a database
  // shows in OCISessionBegin.
  std::string path(reinterpret_cast<const char*>(dblink),
                   dblink_len >= 0 ? static_cast<size_t>(dblink_len)
                                   : strlen(reinterpret_cast<const char*>(dblink)));
  struct stat sb;
  if (stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
    return Fail(errhp, 12154, "ORA-12154: TNS:could not resolve the connect identifier " + path);
  srv->path = path;
  srv->attached = true;
  return OCI_SUCCESS;
}

sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode) {
  OCIServer* srv = As<OCIServer>(srvhp, OCI_HTYPE_SERVER);
  if (!srv) return OCI_INVALID_HANDLE;
  if (!srv->attached) return Fail(errhp, 24324, "ORA-24324: service handle not initialized");
  // The server counts as detached even when the lost connection is reported below, so a second
  // detach gets ORA-24324.
  srv->attached = false;
  if (srv->lastLink && srv->lastLink->dropped) {
    srv->lastLink.reset();
    return Lost(errhp);
  }
  srv->lastLink.reset();
  return OCI_SUCCESS;
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp) {
  // For another handle type As is asked for kind 0, finds nothing, and the next test gets its
  // turn.
  if (OCISvcCtx* svc = As<OCISvcCtx>(trgthndlp, trghndltyp == OCI_HTYPE_SVCCTX ? OCI_HTYPE_SVCCTX : 0)) {
    if (attrtype == OCI_ATTR_SERVER) {
      // A handle of the wrong kind clears the earlier one, so the context must be given a valid
      // server again before use.
      svc->server = As<OCIServer>(attributep, OCI_HTYPE_SERVER);
      return svc->server ? OCI_SUCCESS : OCI_INVALID_HANDLE;
    }
    if (attrtype == OCI_ATTR_SESSION) {
      svc->session = As<OCISession>(attributep, OCI_HTYPE_SESSION);
      return svc->session ? OCI_SUCCESS : OCI_INVALID_HANDLE;
    }
  }
  if (OCISession* s = As<OCISession>(trgthndlp, trghndltyp == OCI_HTYPE_SESSION ? OCI_HTYPE_SESSION : 0)) {
    // Takes exactly size bytes, with no terminator needed; a null pointer gives an empty string.
    std::string value(static_cast<const char*>(attributep ? attributep : ""), attributep ? size : 0);
    if (attrtype == OCI_ATTR_USERNAME) {
      s->user = value;
      return OCI_SUCCESS;
    }
    if (attrtype == OCI_ATTR_PASSWORD) {
      s->password = value;
      return OCI_SUCCESS;
    }
  }
  return Fail(errhp, 24315, "ORA-24315: illegal attribute type");
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep,
                 ub4 attrtype, OCIError* errhp) {
  if (!attributep) return OCI_INVALID_HANDLE;
  if (trghndltyp == OCI_HTYPE_STMT) {
    OCIStmt* st = As<OCIStmt>(trgthndlp, OCI_HTYPE_STMT);
    if (!st) return OCI_INVALID_HANDLE;
    if (attrtype == OCI_ATTR_PARAM_COUNT) {
      *static_cast<ub4*>(attributep) = static_cast<ub4>(st->cols.size());
      return OCI_SUCCESS;
    }
    if (attrtype == OCI_ATTR_CURRENT_POSITION) {
      *static_cast<ub4*>(attributep) = static_cast<ub4>(st->pos);
      return OCI_SUCCESS;
    }
  } else if (trghndltyp == OCI_DTYPE_PARAM) {
    OCIParam* p = As<OCIParam>(trgthndlp, OCI_DTYPE_PARAM);
    if (!p) return OCI_INVALID_HANDLE;
    switch (attrtype) {
      // The name is not copied: the pointer goes into the param and lasts until the statement is
      // next prepared, executed or freed. The caller's variables must match the widths written, a
      // ub2 for size and type.
      case OCI_ATTR_NAME:
        *static_cast<const OraText**>(attributep) =
            reinterpret_cast<const OraText*>(p->col.name.c_str());
        if (sizep) *sizep = static_cast<ub4>(p->col.name.size());
        return OCI_SUCCESS;
      case OCI_ATTR_DATA_SIZE: *static_cast<ub2*>(attributep) = p->col.size; return OCI_SUCCESS;
      case OCI_ATTR_DATA_TYPE: *static_cast<ub2*>(attributep) = p->col.type; return OCI_SUCCESS;
      default: break;
    }
  }
  return Fail(errhp, 24315, "ORA-24315: illegal attribute type");
}

// Needs an attached server set on the context, and the user name and password set on the session.
// It does not put the session into the context: the caller does so with OCIAttrSet, or later calls
// report "not logged on".
sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt,
                      ub4 mode) {
  OCISvcCtx* svc = As<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  OCISession* ses = As<OCISession>(usrhp, OCI_HTYPE_SESSION);
  if (!svc || !ses) return OCI_INVALID_HANDLE;
  if (!svc->server || !svc->server->attached)
    return Fail(errhp, 24324, "ORA-24324: service handle not initialized");
  if (credt != OCI_CRED_RDBMS) return Fail(errhp, 1017, "ORA-01017: invalid credentials");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(svc->server->path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection object even when opening fails, and it has to be
    // closed as well.
    sqlite3_close_v2(db);
    return Fail(errhp, 12154, "ORA-12154: cannot open " + svc->server->path);
  }
  sqlite3_busy_timeout(db, kBusyMs);
  // The layer's own tables: its users; views the client offers.
  sqlite3_stmt* q = nullptr;
  // Stays false when the users table cannot be queried, so such a database refuses the logon like
  // a wrong password does.
  bool ok = false;
  if (sqlite3_prepare_v2(db, "select 1 from zuoci_users where name = ?1 and password = ?2", -1,
                         &q, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(q, 1, ses->user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q, 2, ses->password.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(q) == SQLITE_ROW;
  }
  sqlite3_finalize(q);
  if (!ok) {
    sqlite3_close_v2(db);
    return Fail(errhp, 1017, "ORA-01017: invalid username/password; logon denied");
  }
  // The results of these set-up statements are not checked, so a failure here does not refuse the
  // logon. The temp views belong to this connection alone and are not stored in the database file.
  RunPlain(db, "pragma journal_mode=wal");
  RunPlain(db, "create temp view dual as select 'X' as dummy");
  RunPlain(db,
           "create temp view user_tables as select name as table_name from sqlite_master "
           "where type = 'table' and name not like 'sqlite_%'");
  sqlite3_create_function(db, "to_date", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          ToDateFn, nullptr, nullptr);
  sqlite3_create_function(db, "to_timestamp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          ToTimestampFn, nullptr, nullptr);
  auto link = std::make_shared<Link>();
  link->db = db;
  {
    std::lock_guard<std::mutex> g(g_linksLock);
    g_links.insert(link.get());
  }
  // The old connection of a session begun twice is closed only now, so a failed new logon leaves
  // it usable.
  if (ses->link) CloseLink(ses->link.get());
  ses->link = link;
  svc->server->lastLink = link;
  return OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode) {
  OCISession* ses = As<OCISession>(usrhp, OCI_HTYPE_SESSION);
  if (!As<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) || !ses) return OCI_INVALID_HANDLE;
  if (!ses->link) return Fail(errhp, 1012, "ORA-01012: not logged on");
  bool dropped;
  {
    std::lock_guard<std::mutex> g(ses->link->lock);
    // Read before closing, because the link is closed and released in either case and only the
    // return value reports the loss.
    dropped = ses->link->dropped;
  }
  CloseLink(ses->link.get());
  // Statements and the server may still share the Link, now without a database; rows they have
  // kept can still be fetched.
  ses->link.reset();
  return dropped ? Lost(errhp) : OCI_SUCCESS;
}

sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                     ub4 language, ub4 mode) {
  OCIStmt* st = As<OCIStmt>(stmtp, OCI_HTYPE_STMT);
  if (!st || !stmt) return OCI_INVALID_HANDLE;
  // Nothing is compiled yet, so an SQL error shows only at execute.
  st->sql.assign(reinterpret_cast<const char*>(stmt), stmt_len);
  st->cols.clear();
  st->rows.clear();
  st->params.clear();
  st->defines.clear();
  st->pos = 0;
  return OCI_SUCCESS;
}

// Runs the statement to its end under the link's lock and, with iters 0, keeps every row in
// memory. Statements that write are checked for over-wide values before their savepoint is
// released.
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     ub4 mode) {
  OCISvcCtx* svc = As<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  OCIStmt* st = As<OCIStmt>(stmtp, OCI_HTYPE_STMT);
  if (!svc || !st) return OCI_INVALID_HANDLE;
  LinkUse use;
  if (!UseLink(svc, errhp, use)) return OCI_ERROR;
  sqlite3* db = use.link->db;
  st->link = use.link;
  st->cols.clear();
  st->rows.clear();
  st->params.clear();
  st->pos = 0;
  sqlite3_stmt* q = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, st->sql.c_str(), static_cast<int>(st->sql.size()), &q, &tail) !=
      SQLITE_OK)
    return FailDb(errhp, db);
  // SQLite reports success with no statement for a text that is empty or holds only comments.
  if (!q) return Fail(errhp, 900, "ORA-00900: invalid SQL statement");
  // A statement that writes runs inside a savepoint of its own, so that an over-wide value
  // undoes all of it (transaction statements never write and are not wrapped).
  std::vector<WrittenRow> written;
  const bool writes = !sqlite3_stmt_readonly(q) && !OutsideTransactions(st->sql);
  if (writes) {
    // Inside an open transaction the savepoint nests. Outside one it starts a transaction of its
    // own, which the release then commits.
    if (!RunPlain(db, "savepoint zuoci_statement")) {
      sword r = FailDb(errhp, db);
      sqlite3_finalize(q);
      return r;
    }
    // The hook keeps a pointer to the local vector written, so it has to be removed on every path
    // before this function returns.
    sqlite3_update_hook(db, NoteWrite, &written);
  }
  auto endWrite = [&](bool keep) {
    if (!writes) return;
    sqlite3_update_hook(db, nullptr, nullptr);
    // Rolling back to a savepoint undoes its changes but leaves it open, so the release below is
    // needed in both cases.
    if (!keep) RunPlain(db, "rollback to zuoci_statement");
    RunPlain(db, "release zuoci_statement");
  };
  int rc;
  int n = sqlite3_column_count(q);
  st->rows.ncols = static_cast<size_t>(n);
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    // With iters other than 0 the statement is still stepped to its end for its effects, but its
    // rows are not kept.
    if (iters != 0) continue;
    size_t first = st->rows.cells.size();
    // Resizing may move the cells, so each row is found by index, never through a pointer held
    // from an earlier row.
    st->rows.cells.resize(first + static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      Value& v = st->rows.cells[first + static_cast<size_t>(c)];
      // The type is asked before the value is read, because reading may convert the value and
      // leave its type undefined.
      v.type = sqlite3_column_type(q, c);
      switch (v.type) {
        case SQLITE_INTEGER: v.i = sqlite3_column_int64(q, c); break;
        case SQLITE_FLOAT: v.d = sqlite3_column_double(q, c); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(q, c))
                                                : sqlite3_column_blob(q, c);
          // SQLite's pointer lasts only until the next step, hence the copy. The byte count is
          // asked after the text or blob, so that it measures that form. An empty blob comes as a
          // null pointer.
          v.bytes.assign(static_cast<const char*>(p ? p : ""),
                         static_cast<size_t>(sqlite3_column_bytes(q, c)));
          break;
        }
        default: break;
      }
    }
  }
  if (rc != SQLITE_DONE) {
    // The message is taken first, as the calls below would replace it. q is finalized before the
    // savepoint is undone, so no statement of this call is still open then.
    sword r = FailDb(errhp, db);
    sqlite3_finalize(q);
    endWrite(false);
    st->rows.clear();
    return r;
  }
  if (writes) {
    // The writing is over; the hook goes before the check runs its own statements on the
    // connection.
    sqlite3_update_hook(db, nullptr, nullptr);
    std::string overWide = FindOverWide(db, written);
    if (!overWide.empty()) {
      sqlite3_finalize(q);
      endWrite(false);
      st->rows.clear();
      return Fail(errhp, 12899, overWide);
    }
  }
  if (iters == 0) {
    // Done last because expressions are described by the kept rows, and before finalize because
    // the names and declared types belong to q.
    for (int c = 0; c < n; ++c)
      st->cols.push_back(Describe(sqlite3_column_name(q, c), sqlite3_column_decltype(q, c),
                                  st->rows, c));
  }
  sqlite3_finalize(q);
  endWrite(true);
  // Without a transaction from OCITransStart there is nothing to do here: the released savepoint
  // has already committed. If the commit fails, inTrans stays set and the caller can still roll
  // back.
  if ((mode & OCI_COMMIT_ON_SUCCESS) && use.link->inTrans) {
    if (!RunPlain(db, "commit")) return FailDb(errhp, db);
    use.link->inTrans = false;
  }
  return OCI_SUCCESS;
}

// Serves one row per call from the kept rows, without touching the database or its lock. A fetch
// of the last row followed by OCI_ATTR_CURRENT_POSITION therefore gives the row count.
sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset,
                    ub4 mode) {
  OCIStmt* st = As<OCIStmt>(stmtp, OCI_HTYPE_STMT);
  if (!st) return OCI_INVALID_HANDLE;
  if (st->link && st->link->dropped) return Lost(errhp);
  long count = static_cast<long>(st->rows.size());
  long target;
  switch (orientation) {
    case OCI_FETCH_NEXT: target = st->pos + 1; break;
    case OCI_FETCH_LAST: target = count; break;
    case OCI_FETCH_ABSOLUTE: target = fetchOffset; break;
    default: return Fail(errhp, 24391, "ORA-24391: invalid fetch operation");
  }
  // With 3 rows and pos 3, the next fetch has target 4 and returns OCI_NO_DATA with pos still 3.
  // For an empty result even the last row gives target 0.
  if (target < 1 || target > count) {
    // Past the end the position stays on the last row; an empty result has none.
    if (count == 0) st->pos = 0;
    return OCI_NO_DATA;
  }
  // Set before the row is written, so after a fetch that fails on a bad date the next one goes on
  // with the following row.
  st->pos = target;
  return WriteRow(st, errhp);
}

sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos) {
  OCIStmt* st = As<OCIStmt>(hndlp, OCI_HTYPE_STMT);
  if (!st || htype != OCI_HTYPE_STMT || !parmdpp) return OCI_INVALID_HANDLE;
  if (pos < 1 || pos > st->cols.size()) return Fail(errhp, 24334, "ORA-24334: no descriptor for this position");
  auto p = std::make_unique<OCIParam>();
  p->col = st->cols[pos - 1];
  *parmdpp = p.get();
  // The statement keeps the param, so the caller does not free it. Each holds its own allocation,
  // and earlier pointers stay valid while the vector grows.
  st->params.push_back(std::move(p));
  return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                     void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep,
                     ub4 mode) {
  OCIStmt* st = As<OCIStmt>(stmtp, OCI_HTYPE_STMT);
  if (!st) return OCI_INVALID_HANDLE;
  // The columns are known only after an execute with iters 0, so defining comes after it and
  // before the first fetch.
  if (position < 1 || position > st->cols.size())
    return Fail(errhp, 1007, "ORA-01007: variable not in select list");
  auto d = std::make_unique<OCIDefine>();
  d->value = valuep;
  d->size = value_sz;
  d->dty = dty;
  d->ind = static_cast<sb2*>(indp);
  d->rlen = rlenp;
  d->rcode = rcodep;
  if (defnpp) *defnpp = d.get();
  // Defining a position again frees its earlier define, and a pointer handed out for that one is
  // no longer valid.
  st->defines[position] = std::move(d);
  return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type) {
  if (!As<OCIEnv>(parenth, OCI_HTYPE_ENV) || !descpp) return OCI_INVALID_HANDLE;
  if (type == OCI_DTYPE_LOB)
    *descpp = new OCILobLocator();
  else if (type == OCI_DTYPE_ROWID)
    *descpp = new OCIRowid();
  else
    return OCI_INVALID_HANDLE;
  return OCI_SUCCESS;
}

sword OCIDescriptorFree(void* descp, ub4 type) {
  OciObject* o = As<OciObject>(descp, type);
  // The extra type test keeps handles from being freed through this call.
  if (!o || (type != OCI_DTYPE_LOB && type != OCI_DTYPE_ROWID)) return OCI_INVALID_HANDLE;
  delete o;
  return OCI_SUCCESS;
}

sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp) {
  OCISvcCtx* svc = As<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  OCILobLocator* loc = As<OCILobLocator>(locp, OCI_DTYPE_LOB);
  if (!svc || !loc || !lenp) return OCI_INVALID_HANDLE;
  LinkUse use;
  // The value is already in the locator; the link is used only so that a lost or ended session is
  // reported here as well.
  if (!UseLink(svc, errhp, use)) return OCI_ERROR;
  *lenp = static_cast<ub4>(loc->bytes.size());
  return OCI_SUCCESS;
}

// Hands out a value in pieces. For 10 bytes with offset 1, *amtp 0 and a buffer of 4, three calls
// give 4, 4 and 2 bytes, returning OCI_NEED_DATA twice and then OCI_SUCCESS. Between the pieces
// offset and the incoming *amtp are ignored.
sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                 void* bufp, ub4 bufl, ub1 csfrm) {
  OCISvcCtx* svc = As<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  OCILobLocator* loc = As<OCILobLocator>(locp, OCI_DTYPE_LOB);
  if (!svc || !loc || !amtp || !bufp) return OCI_INVALID_HANDLE;
  LinkUse use;
  if (!UseLink(svc, errhp, use)) return OCI_ERROR;
  if (!loc->reading) {
    // Offsets count bytes from 1. One past the end is allowed and reads nothing, so an empty value
    // can be read at offset 1.
    if (offset < 1 || offset > loc->bytes.size() + 1)
      return Fail(errhp, 24801, "ORA-24801: illegal parameter value in OCI lob function");
    loc->next = offset - 1;
    size_t rest = loc->bytes.size() - loc->next;
    // An amount of 0, or one larger than what is left, means everything up to the end.
    loc->end = loc->next + (*amtp == 0 || *amtp > rest ? rest : *amtp);
  }
  size_t n = loc->end - loc->next;
  if (n > bufl) n = bufl;
  memcpy(bufp, loc->bytes.data() + loc->next, n);
  loc->next += n;
  *amtp = static_cast<ub4>(n);
  loc->reading = loc->next < loc->end;
  return loc->reading ? OCI_NEED_DATA : OCI_SUCCESS;
}

sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, unsigned int timeout, ub4 flags) {
  OCISvcCtx* svc = As<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  if (!svc) return OCI_INVALID_HANDLE;
  LinkUse use;
  if (!UseLink(svc, errhp, use)) return OCI_ERROR;
  // Starting twice is no error: the second call joins the transaction already open.
  if (use.link->inTrans) return OCI_SUCCESS;
  if (!RunPlain(use.link->db, "begin")) return FailDb(errhp, use.link->db);
  use.link->inTrans = true;
  return OCI_SUCCESS;
}

// word is the SQL statement itself, "commit" or "rollback". With no transaction open there is
// nothing to end and the call succeeds.
static sword EndTrans(OCISvcCtx* svchp, OCIError* errhp, const char* word) {
  OCISvcCtx* svc = As<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  if (!svc) return OCI_INVALID_HANDLE;
  LinkUse use;
  if (!UseLink(svc, errhp, use)) return OCI_ERROR;
  if (!use.link->inTrans) return OCI_SUCCESS;
  use.link->inTrans = false;
  if (!RunPlain(use.link->db, word)) return FailDb(errhp, use.link->db);
  return OCI_SUCCESS;
}

sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags) {
  return EndTrans(svchp, errhp, "commit");
}

sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags) {
  return EndTrans(svchp, errhp, "rollback");
}

sword OCIErrorGet(void* hndlp, ub4 recordno, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type) {
  OCIError* err = As<OCIError>(hndlp, OCI_HTYPE_ERROR);
  if (!err || type != OCI_HTYPE_ERROR) return OCI_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(err->lock);
  // Only one record is kept, so a caller that loops over record numbers stops at 2. Reading does
  // not clear it.
  if (recordno != 1 || err->code == 0) return OCI_NO_DATA;
  if (errcodep) *errcodep = err->code;
  if (bufp && bufsiz > 0) {
    // Cut to leave room for the terminator: a text of 10 bytes and a bufsiz of 5 give 4 bytes and
    // a zero.
    size_t n = err->text.size() < bufsiz - 1 ? err->text.size() : bufsiz - 1;
    memcpy(bufp, err->text.data(), n);
    bufp[n] = '\0';
  }
  return OCI_SUCCESS;
}

sword OCIThreadMutexInit(void* hndl, OCIError* err, OCIThreadMutex** mutex) {
  if (!mutex) return OCI_INVALID_HANDLE;
  *mutex = new OCIThreadMutex();
  return OCI_SUCCESS;
}

sword OCIThreadMutexDestroy(void* hndl, OCIError* err, OCIThreadMutex** mutex) {
  // The caller's pointer is set to null below, so destroying it twice is refused here. No thread
  // may hold the mutex at this point.
  if (!mutex || !As<OCIThreadMutex>(*mutex, 0x4d5458)) return OCI_INVALID_HANDLE;
  delete *mutex;
  *mutex = nullptr;
  return OCI_SUCCESS;
}

sword OCIThreadMutexAcquire(void* hndl, OCIError* err, OCIThreadMutex* mutex) {
  OCIThreadMutex* m = As<OCIThreadMutex>(mutex, 0x4d5458);
  if (!m) return OCI_INVALID_HANDLE;
  // Waits while another thread holds the mutex; an error comes back at once when this thread
  // already does.
  if (pthread_mutex_lock(&m->m) != 0)
    return Fail(err, 24550, "ORA-24550: mutex already held by this thread");
  return OCI_SUCCESS;
}

sword OCIThreadMutexRelease(void* hndl, OCIError* err, OCIThreadMutex* mutex) {
  OCIThreadMutex* m = As<OCIThreadMutex>(mutex, 0x4d5458);
  if (!m) return OCI_INVALID_HANDLE;
  if (pthread_mutex_unlock(&m->m) != 0)
    return Fail(err, 24550, "ORA-24550: mutex not held by this thread");
  return OCI_SUCCESS;
}

void zuOciTestDropLinks(void) {
  std::lock_guard<std::mutex> g(g_linksLock);
  for (Link* link : g_links) {
    // Waits for a call in progress, which thus ends normally; later calls on the link fail as
    // lost. The database itself stays open until the link is closed.
    std::lock_guard<std::mutex> l(link->lock);
    link->dropped = true;
  }
}

// Lets a test compare the count before and after, to find handles, descriptors and mutexes that
// were never freed.
int zuOciTestLiveHandles(void) { return g_live.load(); }

}  // extern "C"
