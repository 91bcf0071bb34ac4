// The PostgreSQL backend plug-in as the database manager uses it: loaded by file name, its
// objects reached only through the exports and the backend interfaces, against a real server.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PesgarTestUtil.h"
#include "ZuPgCluster.h"
#include "ZuTestSupport.h"
#include "database/IVdoConnection.h"
#include "database/IVdoSet.h"
#include "database/ZuVdoDef.h"

using zu::test::Gbk;
using zu::test::PgCluster;
using zu::test::RawPg;
using zu::test::StreamCapture;
using zu::test::UniqueName;

namespace {

// The plug-in, loaded once per process like the manager's loader does.
struct Backend {
  // Stays null until Load() succeeds. The tests check lib before they call through a function
  // pointer, and they print error, which holds the dlerror() text when dlopen failed.
  void* lib = nullptr;
  PFN_VdoCreateConnection createConnection = nullptr;
  PFN_VdoDestoryConnection destroyConnection = nullptr;
  PFN_VdoCreateSet createSet = nullptr;
  PFN_VdoDestorySet destroySet = nullptr;
  PFN_VdoGetVersion getVersion = nullptr;
  std::string error;

  // The function-local static runs Load() on the first call and hands out the same object
  // afterwards, so a failed load is remembered and not tried again. Nothing here calls dlclose,
  // which keeps the function pointers valid until the process ends.
  static Backend& Get() {
    static Backend b = Load();
    return b;
  }
  static Backend Load() {
    Backend b;
    // RTLD_NOW resolves the plug-in's undefined functions during the load, so a missing one shows
    // up here as an error text and not at some later call. RTLD_LOCAL keeps its symbols out of the
    // global lookup, which leaves dlsym on this handle as the way to reach them.
    b.lib = dlopen(ZU_PESGAR_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!b.lib) {
      b.error = dlerror();
      return b;
    }
    // dlsym compares the literal name, so the spelling "Destory" has to match the export. A name
    // that is not found gives null without failing the load; FiveUnmangledExportsAndTheVersionText
    // is the test that catches it.
    b.createConnection = reinterpret_cast<PFN_VdoCreateConnection>(dlsym(b.lib, "VdoCreateConnection"));
    b.destroyConnection = reinterpret_cast<PFN_VdoDestoryConnection>(dlsym(b.lib, "VdoDestoryConnection"));
    b.createSet = reinterpret_cast<PFN_VdoCreateSet>(dlsym(b.lib, "VdoCreateSet"));
    b.destroySet = reinterpret_cast<PFN_VdoDestorySet>(dlsym(b.lib, "VdoDestorySet"));
    b.getVersion = reinterpret_cast<PFN_VdoGetVersion>(dlsym(b.lib, "GetVersion"));
    return b;
  }
};

// The create exports return plain handles and the tests work with interfaces, so these two convert
// in that direction. The way back needs no helper: the destroy exports accept the interface
// pointer as it is.
IVdoConnection* AsConn(HVDOCon h) { return static_cast<IVdoConnection*>(h); }
IVdoSet* AsSet(HVDOSet h) { return static_cast<IVdoSet*>(h); }

TEST(PesgarExportsTest, FiveUnmangledExportsAndTheVersionText) {
  Backend& b = Backend::Get();
  ASSERT_NE(b.lib, nullptr) << b.error;
  ASSERT_NE(b.createConnection, nullptr);
  ASSERT_NE(b.destroyConnection, nullptr);
  ASSERT_NE(b.createSet, nullptr);
  ASSERT_NE(b.destroySet, nullptr);
  ASSERT_NE(b.getVersion, nullptr);

  char big[32];
  // The filler has no zero byte, so the comparison below can pass only when GetVersion writes its
  // own terminator.
  memset(big, 'x', sizeof(big));
  b.getVersion(big, sizeof(big));
  EXPECT_STREQ(big, "1.3.8.2461");
  // Six bytes hold five characters and the terminator, which cuts "1.3.8.2461" after "1.3.8".
  char small[6];
  b.getVersion(small, sizeof(small));
  EXPECT_STREQ(small, "1.3.8");  // cut like snprintf
}

TEST(PesgarExportsTest, CreateAndDestroyIgnoreTheTypeAndNullHandles) {
  Backend& b = Backend::Get();
  ASSERT_NE(b.lib, nullptr) << b.error;
  // Passing is simply coming back from these two calls: a null handle must be accepted whatever
  // type goes with it.
  b.destroyConnection(nullptr, 3);
  b.destroySet(nullptr, 2);
  for (int type : {0, 2, 3, 4, 99}) {
    HVDOCon c = b.createConnection(type);
    HVDOSet s = b.createSet(type);
    ASSERT_NE(c, nullptr) << type;
    ASSERT_NE(s, nullptr) << type;
    EXPECT_EQ(AsConn(c)->m_nDataBaseType, 0) << type;  // unopened
    EXPECT_EQ(AsSet(s)->GetRecordCount(), -1) << type;  // unbound, no result
    // 7 - type differs from type for each value in the list (0 gives 7, 3 gives 4, 99 gives -92),
    // so the object is released under another type than it was created with. An export that chose
    // the class by type would break here.
    b.destroySet(s, 7 - type);
    b.destroyConnection(c, 7 - type);
  }
}

TEST(PesgarExportsTest, AnotherBackendsCodeIsRefusedWithoutAServer) {
  Backend& b = Backend::Get();
  ASSERT_NE(b.lib, nullptr) << b.error;
  // The type code has to be compared before libpq is asked to connect. The empty stderr text is
  // the proof, since port 1 would otherwise produce a connection error.
  for (int type : {0, 2, 4}) {
    IVdoConnection* c = AsConn(b.createConnection(3));
    StreamCapture err(2);
    err.Start();
    // An address nobody answers on: a connection attempt would print a failure.
    EXPECT_FALSE(c->OpenVdoConnection(type, "127.0.0.1:1", "db", "user", "pw")) << type;
    EXPECT_FALSE(c->OpenVdoConnectionEx(type, "hostaddr=127.0.0.1 port=1")) << type;
    EXPECT_EQ(err.Stop(), "") << type;
    // The refused code is stored all the same, in contrast to an object that was not opened, where
    // the field is 0.
    EXPECT_EQ(c->m_nDataBaseType, type);
    c->CloseVdoConnection();
    b.destroyConnection(c, 3);
  }
}

// ---- symbol binding ---------------------------------------------------------------------

// Exported functions of a shared object and the dynamic relocations that would bind a call
// to one of its own functions at run time (to be resolved by whoever comes first).
template <class Ehdr, class Shdr, class Sym, class Rel, class Rela>
void ScanElf(const std::string& image, std::set<std::string>& exported,
             std::vector<std::string>& selfBound) {
  // The section offsets count from the start of the file, so base must point at the file's raw
  // bytes and not at a loaded library. The caller picks the 32-bit or 64-bit structures; the wrong
  // set would read the header fields at wrong positions.
  const char* base = image.data();
  const Ehdr* eh = reinterpret_cast<const Ehdr*>(base);
  const Shdr* sh = reinterpret_cast<const Shdr*>(base + eh->e_shoff);
  // st_info packs two values: the low four bits are the type, the high four the binding. A global
  // function has 0x12, that is type 2 (STT_FUNC) and binding 1 (STB_GLOBAL).
  auto symType = [](unsigned char info) { return info & 0xf; };
  auto symBind = [](unsigned char info) { return info >> 4; };
  for (int i = 0; i < eh->e_shnum; ++i) {
    // The dynamic symbol table is what the loader and dlsym look at. The ordinary symbol table
    // also lists local functions and may be stripped from the file, so it would not answer the
    // question.
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const Sym* syms = reinterpret_cast<const Sym*>(base + sh[i].sh_offset);
    size_t count = sh[i].sh_size / sizeof(Sym);
    // sh_link of a symbol table is the section index of its string table, and st_name is an offset
    // into that table.
    const char* names = base + sh[sh[i].sh_link].sh_offset;
    for (size_t k = 0; k < count; ++k) {
      // An undefined section index marks an import, which is not an export of this library. Asking
      // for STB_GLOBAL leaves weak functions out of the set; those are still examined in the
      // relocation pass below.
      if (syms[k].st_shndx != SHN_UNDEF && symType(syms[k].st_info) == STT_FUNC &&
          symBind(syms[k].st_info) == STB_GLOBAL)
        exported.insert(names + syms[k].st_name);
    }
    for (int r = 0; r < eh->e_shnum; ++r) {
      // sh_link of a relocation section names the symbol table its indexes refer to. A section
      // tied to another table is passed over, because the same index would mean a different symbol
      // there.
      if ((sh[r].sh_type != SHT_RELA && sh[r].sh_type != SHT_REL) || sh[r].sh_link != static_cast<unsigned>(i))
        continue;
      bool rela = sh[r].sh_type == SHT_RELA;
      // RELA entries carry an addend that REL entries lack, 24 against 16 bytes in a 64-bit file,
      // so the step has to follow the section's type.
      size_t entSize = rela ? sizeof(Rela) : sizeof(Rel);
      for (size_t off = 0; off + entSize <= sh[r].sh_size; off += entSize) {
        const char* ent = base + sh[r].sh_offset + off;
        uint64_t info = rela ? reinterpret_cast<const Rela*>(ent)->r_info
                             : reinterpret_cast<const Rel*>(ent)->r_info;
        // r_info holds the symbol index above the relocation type: 32 bits up in 64-bit files, 8
        // bits up in 32-bit ones. So 0x500000007 and 0x507 both mean symbol 5 with type 7. The
        // header sizes differ between the classes, and comparing them tells which layout applies.
        size_t symIndex = sizeof(Ehdr) == sizeof(Elf64_Ehdr) ? (info >> 32) : (info >> 8);
        // Index 0 stands for "no symbol", as in relocations that only add the load address. The
        // upper bound keeps the lookup inside the symbol table.
        if (symIndex == 0 || symIndex >= count) continue;
        const Sym& s = syms[symIndex];
        // The function is defined in this library and still goes through a relocation by name, so
        // another object earlier in the lookup order could supply it instead. The binding is not
        // asked, so weak functions count as well.
        if (s.st_shndx != SHN_UNDEF && symType(s.st_info) == STT_FUNC)
          selfBound.push_back(names + s.st_name);
      }
    }
  }
}

TEST(PesgarExportsTest, ExportsOnlyTheContractAndBindsItsOwnCalls) {
  std::ifstream in(ZU_PESGAR_PATH, std::ios::binary);
  ASSERT_TRUE(in) << ZU_PESGAR_PATH;
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 64-bit header is the larger of the two, so this one check covers the header read of both
  // branches below.
  ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
  std::set<std::string> exported;
  std::vector<std::string> selfBound;
  if (image[EI_CLASS] == ELFCLASS64)
    ScanElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Rel, Elf64_Rela>(image, exported, selfBound);
  else
    ScanElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Rel, Elf32_Rela>(image, exported, selfBound);
  // Comparing whole sets catches an additional export as well as a missing one.
  EXPECT_EQ(exported, (std::set<std::string>{"GetVersion", "VdoCreateConnection", "VdoCreateSet",
                                             "VdoDestoryConnection", "VdoDestorySet"}));
  // The message part of a gtest expectation is evaluated only when it fails, so front() is not
  // called on an empty vector.
  EXPECT_TRUE(selfBound.empty()) << "calls left to run-time binding: " << selfBound.front();
}

// ---- against the server -----------------------------------------------------------------

class PesgarTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the cluster's settings are read a single time
  // and shared through the static member.
  static void SetUpTestSuite() { s_pg = PgCluster::Read(); }

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs; it then finds
    // both lists empty.
    if (!s_pg.available) GTEST_SKIP() << s_pg.reason;
    ASSERT_NE(Backend::Get().lib, nullptr) << Backend::Get().error;
  }

  // Also runs after an ASSERT has left the test body early, so tests need no release code of their
  // own. Sets go before connections because Init has bound them to one. A connection the test has
  // already closed is closed again here, which must do nothing.
  void TearDown() override {
    for (IVdoSet* s : m_sets) {
      s->UnInit();
      Backend::Get().destroySet(s, VdoDbPostgres);
    }
    for (IVdoConnection* c : m_conns) {
      c->CloseVdoConnection();
      Backend::Get().destroyConnection(c, c->m_nDataBaseType);
    }
  }

  // The object is recorded before anyone tries to open it, so TearDown releases it even when the
  // open fails. Tests must not destroy it themselves.
  IVdoConnection* NewConn() {
    IVdoConnection* c = AsConn(Backend::Get().createConnection(VdoDbPostgres));
    m_conns.push_back(c);
    return c;
  }
  // A connection of the test role, opened the way the manager opens one (null on failure).
  IVdoConnection* Open() {
    // On failure the caller gets null, but the object stays in m_conns. Callers have to assert on
    // the result before they use it.
    IVdoConnection* c = NewConn();
    if (!c->OpenVdoConnection(VdoDbPostgres, s_pg.ServerText().c_str(), s_pg.database.c_str(),
                              s_pg.user.c_str(), s_pg.password.c_str()))
      return nullptr;
    return c;
  }
  // The set belongs to m_sets and is released by TearDown. A set keeps its first error, so tests
  // ask for a new one when they need a clean error state.
  IVdoSet* NewSet(IVdoConnection* c, const std::string& table) {
    IVdoSet* s = AsSet(Backend::Get().createSet(VdoDbPostgres));
    m_sets.push_back(s);
    s->Init(c, table.c_str());
    return s;
  }
  // Creates a table through a set (quietly); its name is unique to this test.
  std::string MakeTable(IVdoConnection* c, const std::string& columns, const char* stem = "t") {
    std::string name = UniqueName(stem);
    // EXPECT and not ASSERT, because gtest's ASSERT macros work only in functions that return
    // void. After a failed create the name is still returned and the later statements of the test
    // fail too.
    EXPECT_TRUE(c->ExecSQL(("create table " + name + "(" + columns + ")").c_str())) << columns;
    return name;
  }
  static std::string LastError(IVdoSet* s, int& code) {
    // The buffer starts empty, so a GetLastError that does not write to it gives "" here and not
    // leftover bytes.
    char buf[4096] = "";
    s->GetLastError(code, buf, sizeof(buf));
    return buf;
  }

  static PgCluster s_pg;
  // These two lists own what NewConn and NewSet create. A set made directly through the export has
  // to be added to m_sets by hand, or TearDown will not release it.
  std::vector<IVdoConnection*> m_conns;
  std::vector<IVdoSet*> m_sets;
};

PgCluster PesgarTest::s_pg;

TEST_F(PesgarTest, OpensWithTheRightPasswordAndRefusesAWrongOne) {
  ASSERT_NE(Open(), nullptr);

  // The first line says that the connection failed, and libpq's reason.
  struct Refusal {
    const char* name;
    std::string server, password, reason;
  };
  // Each case spoils one thing and keeps the rest valid, so the reason found in the text belongs
  // to that one thing. The server argument has the form host:port.
  const Refusal refusals[] = {
      {"wrong password", s_pg.ServerText(), "wrong-password", "password authentication failed"},
      {"no server at the address", s_pg.host + ":1", s_pg.password, "Connection refused"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    IVdoConnection* bad = NewConn();
    StreamCapture err(2);
    err.Start();
    EXPECT_FALSE(bad->OpenVdoConnection(VdoDbPostgres, r.server.c_str(), s_pg.database.c_str(),
                                        s_pg.user.c_str(), r.password.c_str()));
    std::string text = err.Stop();
    // rfind with start position 0 can match only at the beginning, so this is a "starts with"
    // test.
    EXPECT_EQ(text.rfind("failed to connect postgres database : ", 0), 0u) << text;
    // After a failed connect the open has to stop before it deals with the client encoding; a
    // second message about it would hide the real reason.
    EXPECT_EQ(text.find("encoding"), std::string::npos) << text;
    EXPECT_NE(text.find(r.reason), std::string::npos) << text;
    EXPECT_EQ(bad->m_nDataBaseType, VdoDbPostgres);
    // A failed connection is still held and released by the close.
    bad->CloseVdoConnection();
  }
}

TEST_F(PesgarTest, PasswordsWithBlanksQuotesAndBackslashesWork) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string role = UniqueName("role");
  const std::string password = "a b'c\\d ''e";
  std::string sqlPassword;
  // Doubles the quotes for the SQL literal, so b'c becomes b''c and ''e becomes ''''e. The
  // backslash is passed on single. The open further down gets the raw password, since quoting it
  // for libpq is the plug-in's job.
  for (char ch : password) sqlPassword += ch == '\'' ? std::string("''") : std::string(1, ch);
  ASSERT_TRUE(c->ExecSQL(("create role " + role + " login password '" + sqlPassword + "'").c_str()));
  ASSERT_TRUE(c->ExecSQL(("grant connect on database " + s_pg.database + " to " + role).c_str()));

  IVdoConnection* other = NewConn();
  EXPECT_TRUE(other->OpenVdoConnection(VdoDbPostgres, s_pg.ServerText().c_str(), s_pg.database.c_str(),
                                       role.c_str(), password.c_str()));
  other->CloseVdoConnection();
  // The same password without its last character is refused.
  StreamCapture err(2);
  err.Start();
  // Shows that the server really checks the password; without this, a server that asks for none
  // would let the open above pass as well. It also reuses an object that was opened and closed
  // before.
  EXPECT_FALSE(other->OpenVdoConnection(VdoDbPostgres, s_pg.ServerText().c_str(), s_pg.database.c_str(),
                                        role.c_str(), password.substr(0, password.size() - 1).c_str()));
  err.Stop();
  other->CloseVdoConnection();
  c->ExecSQL(("drop role " + role).c_str());
}

TEST_F(PesgarTest, ClientEncodingIsGbkOnlyForTheFiveArgumentOpen) {
  IVdoConnection* gbk = Open();
  ASSERT_NE(gbk, nullptr);
  IVdoConnection* plain = NewConn();
  ASSERT_TRUE(plain->OpenVdoConnectionEx(VdoDbPostgres, s_pg.ConnText().c_str()));
  EXPECT_EQ(plain->m_nDataBaseType, VdoDbPostgres);

  // These sets run their own text through OpenRW, so no table called x has to exist.
  IVdoSet* a = NewSet(gbk, "x");
  IVdoSet* b = NewSet(plain, "x");
  char buf[32];
  a->OpenRW("show client_encoding");
  a->GetString(0L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "GBK");
  b->OpenRW("show client_encoding");
  b->GetString(0L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "UTF8");
  b->OpenRW("show server_encoding");
  b->GetString(0L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "UTF8");

  // GBK in, UTF-8 stored, GBK out.
  std::string table = MakeTable(gbk, "name varchar(32)");
  IVdoSet* w = NewSet(gbk, table);
  w->AddNewBegin();
  // The three characters are 6 bytes in GBK and 9 in UTF-8. The server converts between them by
  // the client encoding of each connection, which is why the same row compares equal to different
  // bytes through gbk and through plain.
  w->PutString("name", Gbk(u8"中文名").c_str());
  w->AddNewEnd();
  ASSERT_FALSE(w->IsError());
  ASSERT_EQ(w->Query("", ""), 1);
  w->GetString("name", buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), Gbk(u8"中文名"));
  IVdoSet* r = NewSet(plain, table);
  ASSERT_EQ(r->Query("", ""), 1);
  r->GetString("name", buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), u8"中文名");
}

TEST_F(PesgarTest, ConnectionStatementsAndTransactionWords) {
  IVdoConnection* c = NewConn();
  // The variable moves on to a new object in the next line, but the unopened one is still in
  // m_conns and is released with the others.
  c->CloseVdoConnection();  // never opened: nothing happens
  c = Open();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->ExecSQL("select 1"));
  EXPECT_STREQ(c->GetLastSQL(), "select 1");
  c->BeginTrans();
  EXPECT_STREQ(c->GetLastSQL(), "BEGIN");
  c->CommitTrans();
  EXPECT_STREQ(c->GetLastSQL(), "COMMIT");
  c->RollbackTrans();  // outside a transaction: only a warning from the server
  EXPECT_STREQ(c->GetLastSQL(), "ROLLBACK");

  StreamCapture err(2), out(1);
  err.Start();
  out.Start();
  EXPECT_FALSE(c->ExecSQL("select * from no_such_table_here"));
  EXPECT_EQ(out.Stop(), "");  // a connection does not echo its statements
  std::string text = err.Stop();
  EXPECT_EQ(text.rfind("command fail:", 0), 0u) << text;
  EXPECT_NE(text.find("no_such_table_here"), std::string::npos) << text;
  // Values the call would hardly produce by itself: if both survive, GetLastError of a connection
  // writes neither argument. Error details have to be taken from a set.
  int code = 77;
  char buf[16] = "untouched";
  c->GetLastError(code, buf, sizeof(buf));
  EXPECT_EQ(code, 77);
  EXPECT_STREQ(buf, "untouched");

  // After the close, statements fail cleanly, also those of a set still bound to it.
  IVdoSet* s = NewSet(c, "x");
  c->CloseVdoConnection();
  c->CloseVdoConnection();  // the second close does nothing
  err.Start();
  out.Start();
  EXPECT_FALSE(c->ExecSQL("select 1"));
  EXPECT_EQ(s->Query("", ""), -1);
  EXPECT_TRUE(s->IsError());
  out.Stop();
  EXPECT_NE(err.Stop().find("command fail:"), std::string::npos);
}

TEST_F(PesgarTest, TransactionsAreSeenFromASecondConnectionOnlyWhenCommitted) {
  IVdoConnection* a = Open();
  IVdoConnection* b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::string table = MakeTable(a, "id int4");
  // The table was created outside a transaction and is therefore committed already, so connection
  // b can query it at once.
  IVdoSet* seen = NewSet(b, table);

  a->BeginTrans();
  ASSERT_TRUE(a->ExecSQL(("insert into " + table + " values(1)").c_str()));
  // 0 and not -1: the statement succeeds, and the uncommitted row is just not visible to the other
  // session.
  EXPECT_EQ(seen->Query("", ""), 0);
  a->RollbackTrans();
  EXPECT_EQ(seen->Query("", ""), 0);
  IVdoSet* mine = NewSet(a, table);
  // Asked on the connection that did the insert, so it shows that the row is gone after the
  // rollback and not merely hidden from b.
  EXPECT_EQ(mine->Query("", ""), 0);

  a->BeginTrans();
  ASSERT_TRUE(a->ExecSQL(("insert into " + table + " values(2)").c_str()));
  EXPECT_EQ(mine->Query("", ""), 1);  // the open transaction sees its own row
  EXPECT_EQ(seen->Query("", ""), 0);
  a->CommitTrans();
  EXPECT_EQ(seen->Query("", ""), 1);
  EXPECT_EQ(seen->GetInt32("id"), 2);
}

TEST_F(PesgarTest, RowsWrittenByNameAndByIndexReadBackThroughEveryGetter) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string table = MakeTable(c,
      "id int4, small int2, big int8, name varchar(64), note text, price float8, ratio float4, "
      "amount numeric(10,2), flag bool, code char(1), born timestamp, day date");
  IVdoSet* s = NewSet(c, table);

  // The third member is the day of the week and the fourth the day, as the checks below confirm:
  // this is 5 March 2024, 06:07:08.
  ZuSystemTime born = {2024, 3, 0, 5, 6, 7, 8, 0};
  // A row is written in three steps: AddNewBegin starts it, the Put calls collect values, and
  // AddNewEnd builds and runs the insert. Columns without a Put, here big, are left out of the
  // statement.
  s->AddNewBegin();
  s->PutInt32("id", 1);
  s->PutInt16("small", -12);
  // The two trailing blanks are stored, so GetByteCount gives 7 below while GetString gives the
  // five letters.
  s->PutString("name", "alpha  ");
  s->PutString("note", "has a blank inside");
  s->PutDouble("price", 12.5);
  s->PutFloat("ratio", 0.25f);
  s->PutDouble("amount", 99.75);
  s->PutBool("flag", true);
  s->PutByte("code", 'Q');
  s->PutTime("born", born);
  s->PutTime("day", born);
  s->AddNewEnd();
  ASSERT_FALSE(s->IsError());

  // By index: the columns of the result of AddNewBegin give the names.
  s->AddNewBegin();
  // The suffix L is needed: a plain 0 converts equally well to long and to a null name pointer, so
  // the call would be ambiguous.
  s->PutInt32(0L, 2);
  s->PutInt16(1L, 7);
  s->PutString(3L, "beta");
  s->PutString(4L, "");  // empty text reads back as NULL
  s->PutDouble(5L, -1.5);
  s->PutBool(8L, false);
  s->PutByte(9L, 'z');
  s->PutBinary(4L, "ignored", 7);  // binary values are not written by this backend
  s->AddNewEnd();
  ASSERT_FALSE(s->IsError());

  // The order by id fixes which row comes first; the checks below depend on row 1 before row 2.
  // The returned value is the number of rows.
  ASSERT_EQ(s->Query("", "id"), 2);
  EXPECT_STREQ(s->GetLastSQL(), ("select * from " + table + " order by id;").c_str());
  EXPECT_EQ(s->GetColumCount(), 12);
  EXPECT_FALSE(s->IsReachEnd());

  struct Col {
    long index;
    const char* name;
    VT_EDbDataType type;
  };
  // The timestamp column is expected to report VT_DbErrType and the date column VT_DbTimeType, yet
  // GetTime reads both. Code that chooses a getter by the reported type has to know this
  // difference.
  for (Col col : {Col{0, "id", VT_DbIntType}, Col{1, "small", VT_DbIntType}, Col{2, "big", VT_DbIntType},
                  Col{3, "name", VT_DbCharArrType}, Col{4, "note", VT_DbCharArrType},
                  Col{5, "price", VT_DbFloatType}, Col{6, "ratio", VT_DbFloatType},
                  Col{7, "amount", VT_DbFloatType}, Col{8, "flag", VT_DbBoolType},
                  Col{9, "code", VT_DbCharArrType}, Col{10, "born", VT_DbErrType},
                  Col{11, "day", VT_DbTimeType}}) {
    char name[64] = "";
    // Starts as a type that none of the twelve columns is expected to have, so a call that leaves
    // it unset fails the comparison.
    VT_EDbDataType type = VT_DbBinaryType;
    EXPECT_TRUE(s->GetColumInfo(col.index, name, sizeof(name), type)) << col.name;
    EXPECT_STREQ(name, col.name);
    EXPECT_EQ(type, col.type) << col.name;
    char only[64] = "";
    EXPECT_TRUE(s->GetColumName(col.index, only, sizeof(only)));
    EXPECT_STREQ(only, col.name);
  }
  char buf[64];
  VT_EDbDataType type;
  // The twelve columns have the indexes 0 to 11, so 12 is the first one outside.
  EXPECT_FALSE(s->GetColumName(12L, buf, sizeof(buf)));
  EXPECT_FALSE(s->GetColumInfo(12L, buf, sizeof(buf), type));

  // Row 1, by index and by name alike.
  EXPECT_EQ(s->GetInt32(0L), 1);
  EXPECT_EQ(s->GetInt32("id"), 1);
  EXPECT_EQ(s->GetInt16(1L), -12);
  EXPECT_EQ(s->GetInt16("small"), -12);
  s->GetString(3L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "alpha");  // trailing blanks removed
  s->GetString("note", buf, sizeof(buf));
  EXPECT_STREQ(buf, "has a blank inside");
  EXPECT_EQ(s->GetByteCount("name"), 7);
  EXPECT_EQ(s->GetByteCount(3L), 7);
  EXPECT_DOUBLE_EQ(s->GetDouble(5L), 12.5);
  EXPECT_DOUBLE_EQ(s->GetDouble("price"), 12.5);
  EXPECT_FLOAT_EQ(s->GetFloat("ratio"), 0.25f);
  EXPECT_FLOAT_EQ(s->GetFloat(7L), 99.75f);
  EXPECT_TRUE(s->GetBool(8L));
  EXPECT_TRUE(s->GetBool("flag"));
  EXPECT_EQ(s->GetByte(9L), 'Q');
  EXPECT_EQ(s->GetByte("code"), 'Q');
  for (ZuSystemTime t : {s->GetTime(10L), s->GetTime("born")}) {
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 3);
    EXPECT_EQ(t.wDay, 5);
    EXPECT_EQ(t.wHour, 6);
    EXPECT_EQ(t.wMinute, 7);
    EXPECT_EQ(t.wSecond, 8);
    EXPECT_EQ(t.wDayOfWeek, 0);
    EXPECT_EQ(t.wMilliseconds, 0);
  }
  ZuSystemTime day = s->GetTime("day");
  EXPECT_EQ(day.wYear, 2024);
  EXPECT_EQ(day.wDay, 5);
  EXPECT_EQ(day.wHour, 0);
  char raw[64];
  memset(raw, 'x', sizeof(raw));
  // GetBinary takes no size, so the caller must provide enough room. It adds no terminator either,
  // which the untouched second byte shows.
  s->GetBinary("code", raw);
  EXPECT_EQ(raw[0], 'Q');
  EXPECT_EQ(raw[1], 'x');  // exactly the value's bytes

  // Row 2: NULLs and the empty text give the fallbacks.
  ASSERT_TRUE(s->MoveNext());
  EXPECT_FALSE(s->IsReachEnd());
  EXPECT_EQ(s->GetInt32("id"), 2);
  EXPECT_FALSE(s->GetBool("flag"));  // "f"
  EXPECT_EQ(s->GetByte(9L), 'z');
  // Of these columns, note was put as empty text and the other five were not put at all for row 2.
  for (long i : {2L, 4L, 6L, 7L, 10L, 11L}) EXPECT_TRUE(s->GetIsNull(i)) << i;
  EXPECT_TRUE(s->GetIsNull("note"));
  EXPECT_FALSE(s->GetIsNull("name"));
  // The fallback for numbers is -1, which a column may also really contain. Only GetIsNull tells a
  // stored -1 from NULL.
  EXPECT_EQ(s->GetInt32("big"), -1);
  EXPECT_EQ(s->GetInt16("big"), -1);
  EXPECT_FLOAT_EQ(s->GetFloat("ratio"), -1.0f);
  EXPECT_DOUBLE_EQ(s->GetDouble("amount"), -1.0);
  EXPECT_EQ(s->GetByte("note"), static_cast<char>(255));
  EXPECT_EQ(s->GetByteCount(4L), -1);    // null by index
  EXPECT_EQ(s->GetByteCount("note"), 0);  // null by name: libpq's length
  strcpy(buf, "old");
  s->GetString("note", buf, sizeof(buf));
  EXPECT_STREQ(buf, "");
  strcpy(buf, "old");
  s->GetString(4L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "");
  ZuSystemTime none = s->GetTime("born");
  EXPECT_EQ(none.wYear, 0);
  memset(raw, 'x', sizeof(raw));
  s->GetBinary("note", raw);
  EXPECT_EQ(raw[0], 'x');

  // Past the last row, unknown names and indexes.
  EXPECT_FALSE(s->MoveNext());
  EXPECT_TRUE(s->IsReachEnd());
  EXPECT_EQ(s->GetInt32("id"), -1);
  strcpy(buf, "old");
  s->GetString(99L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "old");  // an index out of range leaves the buffer alone
  s->GetString("nope", buf, sizeof(buf));
  EXPECT_STREQ(buf, "");
  // The two forms disagree on a column that does not exist: an index out of range is reported as
  // not null, an unknown name as null. A loop over indexes therefore has to stop at GetColumCount
  // by itself.
  EXPECT_FALSE(s->GetIsNull(99L));
  EXPECT_TRUE(s->GetIsNull("nope"));
  EXPECT_EQ(s->GetByteCount("nope"), -1);
  // Wrong names, wrong indexes and reading past the end do not count as failures; the error state
  // is about statements.
  EXPECT_FALSE(s->IsError());
}

TEST_F(PesgarTest, StringsLoseTrailingBlanksOnlyAndBoolIsTrueOnlyForT) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  IVdoSet* s = NewSet(c, "x");
  // All values come from one row of literals, so what the getters see does not depend on how the
  // Put methods write.
  s->OpenRW("select 'two blanks  '::text, 'in side'::text, 'abcdef'::text, 't'::text, "
            "'true'::text, 'T'::text, true, '  '::text");
  ASSERT_EQ(s->GetRecordCount(), 1);
  char buf[16];
  s->GetString(0L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "two blanks");
  s->GetString(1L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "in side");
  // A size of 4 leaves three characters and the terminator.
  s->GetString(2L, buf, 4);
  EXPECT_STREQ(buf, "abc");  // at most size - 1 characters
  EXPECT_TRUE(s->GetBool(3L));
  EXPECT_FALSE(s->GetBool(4L));
  EXPECT_FALSE(s->GetBool(5L));
  // The server sends a boolean as the text t or f, so a real bool column passes the same
  // comparison with "t" that rejects 'true' and 'T' above.
  EXPECT_TRUE(s->GetBool(6L));
  s->GetString(7L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(s->GetIsNull(7L));  // blanks are a value
}

TEST_F(PesgarTest, StatementTextsAndEchoes) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string table = MakeTable(c, "age int4, name varchar(32)");
  IVdoSet* s = NewSet(c, table);

  StreamCapture out(1);
  out.Start();
  s->AddNewBegin();  // its column query is not echoed
  s->PutString("name", "text");
  s->PutInt32("age", 5);
  s->PutInt32("age", 6);  // the first value put stays
  s->AddNewEnd();
  // age comes before name although name was put first, so the order of the Put calls does not
  // decide the column order.
  std::string insert = "insert into " + table + "(age,name) values(5,'text');";
  // Written by AddNewEnd, then echoed again by the statement run.
  EXPECT_EQ(out.Stop(), insert + "\n" + insert + "\n");
  EXPECT_STREQ(s->GetLastSQL(), insert.c_str());
  ASSERT_FALSE(s->IsError());

  out.Start();
  EXPECT_EQ(s->Query("", ""), 1);
  EXPECT_EQ(out.Stop(), "select * from " + table + ";\n");
  EXPECT_STREQ(s->GetLastSQL(), ("select * from " + table + ";").c_str());
  EXPECT_EQ(s->Query("age = 5", ""), 1);
  EXPECT_STREQ(s->GetLastSQL(), ("select * from " + table + " where age = 5;").c_str());

  // One column put with two kinds is written twice.
  StreamCapture err(2);
  out.Start();
  err.Start();
  // Pending values are kept under the column name plus the kind of value, so the 16-bit and the
  // 32-bit put do not replace each other. The server refuses a column named twice, hence the
  // error.
  s->AddNewBegin();
  s->PutInt16("age", 1);
  s->PutInt32("age", 2);
  s->AddNewEnd();
  err.Stop();
  EXPECT_NE(out.Stop().find("(age,age) values(1,2);"), std::string::npos);
  EXPECT_TRUE(s->IsError());

  // Without a table nothing runs.
  IVdoSet* unbound = AsSet(Backend::Get().createSet(3));
  m_sets.push_back(unbound);
  out.Start();
  EXPECT_EQ(unbound->Query("", ""), 0);
  EXPECT_EQ(out.Stop(), "");
  char name[64] = "kept";
  unbound->GetTableName(name);
  EXPECT_STREQ(name, "kept");
  // GetTableName takes no size, so the buffer must be large enough for the longest table name in
  // use.
  s->GetTableName(name);
  EXPECT_EQ(name, table);
}

TEST_F(PesgarTest, FailuresAreStickyAndReportedWithCode130) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string table = MakeTable(c, "id int4");
  IVdoSet* s = NewSet(c, table);

  int code = 5;
  char buf[8] = "";
  s->GetLastError(code, buf, sizeof(buf));
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(buf, " ");  // a set that never failed
  EXPECT_FALSE(s->IsError());

  StreamCapture err(2);
  err.Start();
  EXPECT_EQ(s->Query("no_such_column = 1", ""), -1);
  std::string text = err.Stop();
  EXPECT_EQ(text.rfind("command fail:", 0), 0u) << text;
  EXPECT_TRUE(s->IsError());
  // The error text of a set is the statement that failed; the server's message goes to stderr.
  std::string failed = "select * from " + table + " where no_such_column = 1;";
  EXPECT_EQ(LastError(s, code), failed);
  EXPECT_EQ(code, 130);
  EXPECT_EQ(s->GetRecordCount(), -1);
  EXPECT_TRUE(s->IsReachEnd());

  // Later successes keep the error.
  EXPECT_TRUE(s->ExecuteSQL(("insert into " + table + " values(1)").c_str()));
  EXPECT_EQ(s->Query("", ""), 1);
  EXPECT_TRUE(s->IsError());
  EXPECT_EQ(LastError(s, code), failed);

  // A buffer exactly as long as the text receives no text, but the code still tells the
  // caller that the set failed.
  std::vector<char> exact(failed.size(), 'x');
  code = 5;
  s->GetLastError(code, exact.data(), static_cast<int>(exact.size()));
  EXPECT_EQ(code, 130);
  EXPECT_EQ(std::string(exact.begin(), exact.end()), std::string(failed.size(), 'x'));
  code = 5;
  s->GetLastError(code, nullptr, 0);
  EXPECT_EQ(code, 130);

  // Delete answers 1 whatever happens; the update reports by its result only.
  IVdoSet* d = NewSet(c, table);
  err.Start();
  // The return value of Delete cannot tell success from failure; IsError has to be asked.
  EXPECT_EQ(d->Delete("no_such_column = 1"), 1);
  EXPECT_TRUE(d->IsError());
  IVdoSet* u = NewSet(c, table);
  // The argument is the part after "set", with an optional where clause of its own. A failure here
  // shows only in the false result, the opposite of Delete.
  EXPECT_FALSE(u->UpdateBySQL("no_such_column = 1"));
  EXPECT_FALSE(u->IsError());
  EXPECT_STREQ(u->GetLastSQL(), ("update " + table + " set no_such_column = 1").c_str());
  err.Stop();
  // No where clause, so the single row inserted above changes from 1 to 4, which the query on q
  // then finds.
  EXPECT_TRUE(u->UpdateBySQL("id = 4"));
  IVdoSet* q = NewSet(c, table);
  EXPECT_EQ(q->Query("id = 4", ""), 1);
  EXPECT_EQ(q->Delete("id = 4"), 1);
  EXPECT_EQ(q->Query("", ""), 0);
  EXPECT_FALSE(q->IsError());
}

TEST_F(PesgarTest, QuotesInTextsAreStoredIntactAndCannotInjectSql) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string table = MakeTable(c, "name varchar(128), code char(1)");
  IVdoSet* s = NewSet(c, table);
  // If the quote after O were not doubled, the literal would end there, and the next quote and
  // bracket would shift the rest of the text into SQL.
  const std::string sneaky = "O'Brien'); drop table " + table + "; --";
  s->AddNewBegin();
  s->PutString("name", sneaky.c_str());
  // A single character goes through a different Put method, and it needs the same doubling.
  s->PutByte("code", '\'');
  s->AddNewEnd();
  ASSERT_FALSE(s->IsError());
  ASSERT_EQ(s->Query("", ""), 1);  // the table is still there
  char buf[128];
  s->GetString("name", buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), sneaky);
  EXPECT_EQ(s->GetByte("code"), '\'');
}

// A database whose server reads backslashes in quoted texts as escapes
// (standard_conforming_strings off, a setting a database or role may carry): texts written
// through either open are stored byte for byte and cannot end their quotes early.
TEST_F(PesgarTest, BackslashesAreStoredLiterallyWhereTheServerTakesThemForEscapes) {
  const std::string db = UniqueName("scsoff");
  // Runs as the administrator and from the database postgres, since the new one does not exist
  // yet. template0 allows an encoding that differs from that of the default template.
  ASSERT_NE(zu::test::Psql(s_pg, "create database " + db + " owner " + s_pg.user +
                                     " template template0 encoding 'UTF8'",
                           "UTF8", "postgres", true),
            "<psql failed>");
  // Drops the database on each way out of the test, an early ASSERT included. Locals are destroyed
  // before TearDown runs, so on such an exit the plug-in's connections may still be open; "with
  // (force)" ends them, where a plain drop would be refused.
  struct DropDb {
    std::string db;
    ~DropDb() {
      zu::test::Psql(PesgarTest::s_pg, "drop database if exists " + db + " with (force)", "UTF8",
                     "postgres", true);
    }
  } drop{db};
  // A database setting applies to sessions that start later, so it has to be in place before ex
  // and five are opened. The show command below confirms it from a new session.
  ASSERT_NE(zu::test::Psql(s_pg, "alter database " + db + " set standard_conforming_strings = off",
                           "UTF8", "postgres", true),
            "<psql failed>");
  ASSERT_NE(zu::test::Psql(s_pg, "create table victim (id int); create table t (id int, name text)",
                           "UTF8", db),
            "<psql failed>");
  ASSERT_EQ(zu::test::Psql(s_pg, "show standard_conforming_strings", "UTF8", db), "off");

  IVdoConnection* ex = NewConn();
  ASSERT_TRUE(ex->OpenVdoConnectionEx(VdoDbPostgres, s_pg.ConnText("dbname=" + db).c_str()));
  IVdoConnection* five = NewConn();
  ASSERT_TRUE(five->OpenVdoConnection(VdoDbPostgres, s_pg.ServerText().c_str(), db.c_str(),
                                      s_pg.user.c_str(), s_pg.password.c_str()));
  struct Case {
    IVdoConnection* conn;
    const char* value;
  };
  // In the first value, doubling the quote gives \'' in the statement. With the setting off, the
  // server takes \' as one quote character and the next quote as the end of the text, so doubling
  // quotes alone is not enough. The value with a lone backslash would swallow the closing quote in
  // the same way.
  const Case cases[] = {
      {ex, "\\'); DROP TABLE victim; --"},
      {ex, "C:\\new\\table"},
      {five, "C:\\new\\table"},
      {five, "100\\%"},
      {five, "\\"},
      {five, "'\\''"},
  };
  int id = 0;
  for (const Case& k : cases) {
    IVdoSet* s = NewSet(k.conn, "t");
    s->AddNewBegin();
    s->PutInt32("id", ++id);
    s->PutString("name", k.value);
    s->AddNewEnd();
    EXPECT_FALSE(s->IsError()) << k.value;
    // Read through psql, so an error in the plug-in's own reading cannot cancel out one in its
    // writing.
    EXPECT_EQ(zu::test::Psql(s_pg, "select name from t where id = " + std::to_string(id), "UTF8",
                             db),
              k.value);
  }
  EXPECT_EQ(zu::test::Psql(s_pg, "select count(*) from t", "UTF8", db), std::to_string(id));
  // "0" also shows that the table exists; after a drop the answer would be "<psql failed>".
  EXPECT_EQ(zu::test::Psql(s_pg, "select count(*) from victim", "UTF8", db), "0");

  // An application that switches the setting off on an open connection, on the connection
  // itself or through a set, gets it switched on again before the next statement: the row is
  // stored byte for byte and the table is still there.
  struct Off {
    const char* name;
    std::function<bool()> run;
  };
  // A separate set switches the setting off, while a new one writes the row. The setting belongs
  // to the shared connection, so the correction has to work across sets.
  IVdoSet* other = NewSet(five, "t");
  const Off offs[] = {
      {"connection", [&] { return five->ExecSQL("set standard_conforming_strings = off"); }},
      {"set", [&] { return other->ExecuteSQL("set standard_conforming_strings = off"); }},
  };
  for (const Off& off : offs) {
    SCOPED_TRACE(off.name);
    ASSERT_TRUE(off.run());
    IVdoSet* s = NewSet(five, "t");
    s->AddNewBegin();
    s->PutInt32("id", ++id);
    s->PutString("name", "\\'); DROP TABLE victim; --");
    s->AddNewEnd();
    EXPECT_FALSE(s->IsError());
    EXPECT_EQ(zu::test::Psql(s_pg, "select name from t where id = " + std::to_string(id), "UTF8",
                             db),
              "\\'); DROP TABLE victim; --");
  }
  EXPECT_EQ(zu::test::Psql(s_pg, "select count(*) from victim", "UTF8", db), "0");

  ex->CloseVdoConnection();
  five->CloseVdoConnection();
}

TEST_F(PesgarTest, FloatingValuesKeepEveryDigit) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string table = MakeTable(c, "a float8, b float8, c float4, d float4, e numeric(12,2)");
  IVdoSet* s = NewSet(c, table);
  StreamCapture out(1);
  out.Start();
  s->AddNewBegin();
  s->PutDouble("a", 12.5);
  // Ten digits, more than the six of the usual %g format, which would write 1.23457e+06.
  s->PutDouble("b", 1234567.891);
  // 0.1f is not exactly 0.1; the text must still be 0.1 and not a longer expansion such as
  // 0.100000001.
  s->PutFloat("c", 0.1f);
  // 2 to the power of 24, eight digits long and exact in a float.
  s->PutFloat("d", 16777216.0f);
  s->PutDouble("e", 1234567.89);
  s->AddNewEnd();
  std::string text = out.Stop();
  ASSERT_FALSE(s->IsError());
  // Values of six digits or fewer are written as before.
  EXPECT_NE(text.find("values(12.5,1234567.891,0.1,16777216,1234567.89);"), std::string::npos) << text;
  ASSERT_EQ(s->Query("", ""), 1);
  EXPECT_DOUBLE_EQ(s->GetDouble("b"), 1234567.891);
  EXPECT_FLOAT_EQ(s->GetFloat("d"), 16777216.0f);
  char buf[32];
  s->GetString("e", buf, sizeof(buf));
  EXPECT_STREQ(buf, "1234567.89");
}

TEST_F(PesgarTest, QuotedColumnNamesKeepTheirWholeName) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string table = MakeTable(c, "\"my-col\" int4, \"Note Text\" text");
  IVdoSet* s = NewSet(c, table);
  s->AddNewBegin();
  // The name goes into the insert as given, so the caller supplies the quotes; without them my-col
  // would read as my minus col. The hyphen is a test of its own, because the pending keys also
  // join name and kind with one.
  s->PutInt32("\"my-col\"", 42);
  s->PutString("\"Note Text\"", "ok");
  s->AddNewEnd();
  ASSERT_FALSE(s->IsError());
  ASSERT_EQ(s->Query("", ""), 1);
  EXPECT_EQ(s->GetInt32("\"my-col\""), 42);
  char buf[16];
  s->GetString(1L, buf, sizeof(buf));
  EXPECT_STREQ(buf, "ok");
}

TEST_F(PesgarTest, ValuesBeyondTheFixedSizesAreRefusedWhole) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  const std::string col61(61, 'k');  // key "<61 characters>-1" is 63 long
  // The two long names lie on either side of the key limit: 61 + 2 = 63 characters still fit, 62 +
  // 2 = 64 do not.
  std::string table = MakeTable(c, "id int4, name text, " + col61 + " int4, k" + col61 + " int4");
  RawPg raw(s_pg.ConnText());
  ASSERT_TRUE(raw.Ok()) << raw.Error();
  // Counted over a separate libpq connection, so the result does not depend on the set under test.
  auto rows = [&] { return raw.Scalar("select count(*) from " + table); };

  struct Case {
    const char* what;
    std::function<void(IVdoSet*)> puts;
    bool written;
  };
  const std::string text255(255, 'a');
  const std::string text256(256, 'a');
  std::vector<Case> cases = {
      {"text of 255", [&](IVdoSet* s) { s->PutString("name", text255.c_str()); }, true},
      {"text of 256", [&](IVdoSet* s) { s->PutString("name", text256.c_str()); }, false},
      {"text of 256 by index", [&](IVdoSet* s) { s->PutString(1L, text256.c_str()); }, false},
      {"key of 63", [&](IVdoSet* s) { s->PutInt32(col61.c_str(), 1); }, true},
      {"key of 64", [&](IVdoSet* s) { s->PutInt32(("k" + col61).c_str(), 1); }, false},
      {"index outside the result", [&](IVdoSet* s) { s->PutInt32(9L, 1); }, false},
      {"insert part beyond 1023",
       [&](IVdoSet* s) {
         // Four texts of 255 characters make 1020, and their eight quotes bring the value part to
         // 1028, beyond 1023. The column is spelled in four ways because a second put under the
         // same name and kind would be dropped in favour of the first.
         s->PutString("name", text255.c_str());
         s->PutString("\"name\"", text255.c_str());
         s->PutString("\"na\"\"me\"", text255.c_str());
         s->PutString("\"nam\"\"e\"", text255.c_str());
       },
       false},
  };
  // Seven cases, two of them written, and one follow-up row for each: the count ends at 2 + 7 = 9.
  int expected = 0;
  for (const Case& k : cases) {
    IVdoSet* s = NewSet(c, table);
    StreamCapture err(2);
    err.Start();
    s->AddNewBegin();
    // A valid value beside the doubtful one: a refusal must drop the whole row and not just insert
    // the id alone.
    s->PutInt32("id", 1);
    k.puts(s);
    s->AddNewEnd();
    std::string text = err.Stop();
    if (k.written) ++expected;
    EXPECT_EQ(s->IsError(), !k.written) << k.what;
    EXPECT_EQ(text.find("command fail:") != std::string::npos, !k.written) << k.what << ": " << text;
    EXPECT_EQ(rows(), std::to_string(expected)) << k.what;
    // A refused row leaves nothing pending behind.
    s->AddNewBegin();
    s->PutInt32("id", 2);
    s->AddNewEnd();
    ++expected;
    EXPECT_EQ(rows(), std::to_string(expected)) << k.what;
  }

  // Statements beyond 2047 characters are not sent.
  const std::string longCond = "id = 1 or name = '" + std::string(2030, 'b') + "'";
  IVdoSet* d = NewSet(c, table);
  StreamCapture err(2);
  err.Start();
  EXPECT_EQ(d->Delete(longCond.c_str()), 1);
  EXPECT_TRUE(d->IsError());
  IVdoSet* u = NewSet(c, table);
  EXPECT_FALSE(u->UpdateBySQL(("id = 3 where " + longCond).c_str()));
  std::string text = err.Stop();
  EXPECT_NE(text.find("command fail:"), std::string::npos) << text;
  EXPECT_EQ(rows(), std::to_string(expected));
  EXPECT_EQ(raw.Scalar("select count(*) from " + table + " where id = 3"), "0");
}

TEST_F(PesgarTest, ResultsOfMoreThanFiftyColumnsAreRefused) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  auto select = [](int columns) {
    std::string sql = "select ";
    // Builds "select 0 as c0, 1 as c1" and so on. Each value equals its column's index, so a
    // mixed-up column shows as a wrong number.
    for (int i = 0; i < columns; ++i) sql += (i ? ", " : "") + std::to_string(i) + " as c" + std::to_string(i);
    return sql;
  };
  IVdoSet* fifty = NewSet(c, "x");
  fifty->OpenRW(select(50).c_str());
  EXPECT_FALSE(fifty->IsError());
  EXPECT_EQ(fifty->GetColumCount(), 50);
  char name[8];
  EXPECT_TRUE(fifty->GetColumName(49L, name, sizeof(name)));
  EXPECT_STREQ(name, "c49");
  EXPECT_EQ(fifty->GetInt32("c49"), 49);

  IVdoSet* wide = NewSet(c, "x");
  StreamCapture err(2);
  err.Start();
  // One column over the limit discards the whole result: the column count is -1 as for a set
  // without a result, not 50 columns of a shortened one.
  wide->OpenRW(select(51).c_str());
  std::string text = err.Stop();
  EXPECT_EQ(text.rfind("error:file:", 0), 0u) << text;
  EXPECT_NE(text.find("command fail:"), std::string::npos) << text;
  EXPECT_TRUE(wide->IsError());
  EXPECT_EQ(wide->GetColumCount(), -1);
  EXPECT_FALSE(wide->GetColumName(50L, name, sizeof(name)));
}

TEST_F(PesgarTest, LongColumnNamesKeepTheirColumnFactsWhole) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  const std::string longName(55, 'n');
  const std::string longest(63, 'm');  // the server's limit
  IVdoSet* s = NewSet(c, "x");
  StreamCapture err(2);
  err.Start();
  // Short and long names alternate, so a long name that ran over its place would damage the facts
  // of the column after it.
  s->OpenRW(("select 1 as a, 2 as " + longName + ", 3 as c, 4 as " + longest).c_str());
  std::string text = err.Stop();
  EXPECT_EQ(text, "");
  EXPECT_FALSE(s->IsError());
  // 63 characters and the terminator, exactly enough for the longest name.
  char buf[64];
  const std::string names[] = {"a", longName, "c", longest};
  for (long i = 0; i < 4; ++i) {
    VT_EDbDataType type = VT_DbErrType;
    EXPECT_TRUE(s->GetColumInfo(i, buf, sizeof(buf), type)) << i;
    EXPECT_EQ(std::string(buf), names[i]);
    EXPECT_EQ(type, VT_DbIntType) << i;
  }
  EXPECT_EQ(s->GetInt32(longName.c_str()), 2);
  EXPECT_EQ(s->GetInt32(longest.c_str()), 4);
  EXPECT_EQ(s->GetInt32(2L), 3);

  // Column facts never outlive their result.
  s->ExecuteSQL("select 5 as z");
  EXPECT_FALSE(s->GetColumName(0L, buf, sizeof(buf)));
  EXPECT_EQ(s->GetInt32("z"), 5);
}

TEST_F(PesgarTest, SetsOnOneConnectionRunTheirStatementsOneAfterAnother) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  std::string table = MakeTable(c, "id int4, who int4");
  const int kThreads = 4, kRows = 150;
  std::vector<IVdoSet*> sets;
  // All sets are created before the threads start, because NewSet appends to m_sets without a
  // lock. Afterwards each thread uses just its own set, and the connection is what they share.
  for (int t = 0; t < kThreads; ++t) sets.push_back(NewSet(c, table));
  StreamCapture out(1);
  out.Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the other captures are
    // references that stay valid until the join below.
    threads.emplace_back([&, t] {
      IVdoSet* s = sets[t];
      for (int i = 0; i < kRows; ++i) {
        s->AddNewBegin();
        s->PutInt32("id", i);
        s->PutInt32("who", t);
        s->AddNewEnd();
        // Reads and direct connection statements are mixed in, 15 queries and 6 "select 1" per
        // thread. A libpq connection cannot serve two threads at once, so the plug-in has to do
        // the locking; the test has none.
        if (i % 10 == 0) s->Query(("who = " + std::to_string(t)).c_str(), "");
        if (i % 25 == 0) c->ExecSQL("select 1");
      }
    });
  }
  // All threads must have ended before the capture stops and before the main thread uses their
  // sets.
  for (std::thread& th : threads) th.join();
  out.Stop();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_FALSE(sets[t]->IsError()) << t;
    // A statement lost or mixed up between threads would make some thread's count differ from its
    // 150 rows.
    EXPECT_EQ(sets[t]->Query(("who = " + std::to_string(t)).c_str(), ""), kRows) << t;
  }
}

// The database manager's reconnect thread reads the error state of every registered set
// while the application runs statements on it.
TEST(PesgarSetErrorsTest, ErrorStateIsReadSafelyWhileTheSetKeepsFailing) {
  Backend& b = Backend::Get();
  ASSERT_NE(b.lib, nullptr) << b.error;
  // No fixture here, so the test runs without a server and releases the set itself at the end.
  IVdoSet* s = AsSet(b.createSet(VdoDbPostgres));
  // Failures that need no server: a missing statement (empty failed text) and a delete
  // statement beyond the fixed size (a long failed text).
  const std::string longCondition(3000, '1');
  const int kRounds = 20000;
  // The reader only counts what is wrong, and the expectations follow after the join, which keeps
  // its loop short and the overlap with the failing calls high.
  std::atomic<bool> started{false}, done{false};
  std::atomic<int> badCodes{0}, badTexts{0};
  StreamCapture err(2);
  err.Start();
  std::thread reader([&] {
    started = true;
    while (!done.load()) {
      s->IsError();
      int code = 0;
      char buf[64];
      // The filler tells an untouched buffer from a written one: 'x' means that the text did not
      // fit, a zero byte the empty failed text, and " " a set that has not failed yet. Anything
      // else would be a half-written text.
      memset(buf, 'x', sizeof(buf));
      s->GetLastError(code, buf, sizeof(buf));
      if (code != 0 && code != 130) ++badCodes;
      // Either no text (the long one does not fit) or the whole short one.
      if (buf[0] != 'x' && strcmp(buf, " ") != 0 && buf[0] != '\0') ++badTexts;
    }
  });
  while (!started.load()) std::this_thread::yield();
  // The two calls alternate between an empty and a very long failed text, so the stored text
  // changes its length all the time while the other thread reads it.
  for (int i = 0; i < kRounds; ++i) {
    s->OpenRW(nullptr);
    s->Delete(longCondition.c_str());
  }
  done = true;
  reader.join();
  err.Stop();
  EXPECT_EQ(badCodes.load(), 0);
  EXPECT_EQ(badTexts.load(), 0);
  EXPECT_TRUE(s->IsError());
  b.destroySet(s, VdoDbPostgres);
}

TEST_F(PesgarTest, ProceduresAreNoOps) {
  IVdoConnection* c = Open();
  ASSERT_NE(c, nullptr);
  // Not made with NewSet, because InitStoreProc takes the place of Init here; it is added to
  // m_sets for the release.
  IVdoSet* s = AsSet(Backend::Get().createSet(3));
  m_sets.push_back(s);
  s->InitStoreProc(c, "proc");
  s->UnInitStoreProc();
  EXPECT_FALSE(s->PutInt32Param("p", ZuadParamInput, 4, 1));
  EXPECT_FALSE(s->PutStringParam("p", ZuadParamInput, 4, "x"));
  // The fallback for parameters is 0, unlike the -1 that the column getters give.
  EXPECT_EQ(s->GetInt32Param("p"), 0);
  EXPECT_EQ(s->GetByteParam("p"), 0);
  EXPECT_FALSE(s->GetIsNullParam("p"));
  char buf[4] = "abc";
  s->GetStringParam("p", buf, sizeof(buf));
  EXPECT_STREQ(buf, "abc");
  StreamCapture err(2);
  err.Start();
  // The call answers true although nothing is run; the notice on stderr, without a line end, is
  // the only sign of it.
  EXPECT_TRUE(s->ExecuteStoreProc());
  EXPECT_EQ(err.Stop(), "empty function: CPostgresVdoSet::ExecuteStoreProc");
}

}  // namespace
