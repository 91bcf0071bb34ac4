// Message-module plug-ins, loaded for real: a staging directory holds a copy of librendu and
// the module libraries; the test loads librendu only from there.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <list>
#include <set>
#include <string>

#include "RenduTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/DozMsgModule.h"

using namespace rendu_test;

namespace {

// Checks how a factory picks up plug-in modules from the directory its own library was loaded
// from. SetUp fills a temporary directory with a librendu copy, four plug-ins and two unusable
// entries, then loads the copy and looks up its create and destroy functions. The tests send
// commands and structure names through Content to see which module filled the message, and ask
// Offers what a plug-in was handed back. TearDown closes the plug-in handles before librendu and
// then runs the base class's part.
typedef IDozMsgFactory* (*CreateFn)();
typedef long (*DestroyFn)(IDozMsgFactory*);
typedef void (*OffersFn)(int*, int*);

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  // Streaming the buffer does not touch the state of in, so in.good() tells whether the file
  // opened. An empty source sets the fail bit on out and counts as a failed copy.
  return in.good() && out.good();
}

class PluginTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(Copy(ZU_RENDU_LIB, Path(ZU_RENDU_LIB_NAME)));
    for (const char* p : {ZU_PLUGIN_GOOD, ZU_PLUGIN_OTHER, ZU_PLUGIN_NODESTROY,
                          ZU_PLUGIN_STRANGER}) {
      ASSERT_TRUE(Copy(p, Path(BaseName(p))));
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // factory looks at the file.
    std::ofstream(Path("JunkModule.so")) << "not a library\n";
    ASSERT_EQ(0, mkdir(Path("DirModule.so").c_str(), 0755));
    m_rendu = dlopen(Path(ZU_RENDU_LIB_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, m_rendu) << dlerror();
    m_create = reinterpret_cast<CreateFn>(dlsym(m_rendu, "CreateMsgFactory"));
    m_destroy = reinterpret_cast<DestroyFn>(dlsym(m_rendu, "DestoryMsgFactory"));
    ASSERT_NE(nullptr, m_create);
    ASSERT_NE(nullptr, m_destroy);
    Dl_info info;
    // If the function came from a librendu elsewhere, the factory would look for modules beside
    // that one and the staged plug-ins would go untested.
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(m_create), &info));
    ASSERT_EQ(Path(ZU_RENDU_LIB_NAME), info.dli_fname) << "librendu comes from the staging copy";
  }
  void TearDown() override {
    for (void* h : m_held) dlclose(h);
    if (m_rendu != nullptr) dlclose(m_rendu);
    TempDirTest::TearDown();
  }
  // What a staged plug-in's DestoryObjects was handed so far; the library stays loaded.
  std::pair<int, int> Offers(const char* built) {
    // RTLD_NOLOAD never loads the library; it gives a handle only if the library is already in
    // memory. A fresh load would start with zeroed counters and hide what happened, so an absent
    // library shows as {-1, -1}.
    void* h = dlopen(Path(BaseName(built)).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return {-1, -1};
    // Every successful dlopen adds a reference, so each handle is kept and closed once in
    // TearDown, even when one library is asked about repeatedly.
    m_held.push_back(h);
    OffersFn fn = reinterpret_cast<OffersFn>(dlsym(h, "TestModuleOffers"));
    int own = -1, foreign = -1;
    if (fn) fn(&own, &foreign);
    return {own, foreign};
  }
  std::string Content(IDozMsgFactory* f, const char* command, const char* csn,
                      MsgPackType pack, void* content) {
    IDozMsg* msg = nullptr;
    if (f->CreateFromContent(&msg, "id", MSG_CATEGORY_REQUEST, command, csn, content, nullptr,
                             nullptr, pack) != 1) {
      // A marker for "no message made", so that it differs from a message made with empty content,
      // which gives "".
      return "<none>";
    }
    // The buffer is header plus content; the "T0" module leaves two bytes after the header.
    std::string bytes(msg->GetBuf() + RAZ_PROTOCOL_HEADER_LEN,
                      static_cast<size_t>(msg->GetBufLen()) - RAZ_PROTOCOL_HEADER_LEN);
    f->DestoryMsg(&msg);
    return bytes;
  }

  void* m_rendu = nullptr;
  CreateFn m_create = nullptr;
  DestroyFn m_destroy = nullptr;
  std::list<void*> m_held;
};

TEST_F(PluginTest, FactoryLoadsModulesBesideItselfAndGivesObjectsBackToTheirMakers) {
  zu::test::StreamCapture out(1);  // the loader prints why a file did not load
  out.Start();
  IDozMsgFactory* f = m_create();
  out.Stop();
  ASSERT_NE(nullptr, f);

  std::list<std::string> errors;
  f->GetErrorModule(&errors);
  std::set<std::string> failed(errors.begin(), errors.end());
  // The plug-in without DestoryObjects is refused although it has a CreateObjects. DirModule.so
  // has a fitting name but must not appear.
  EXPECT_EQ((std::set<std::string>{Path(BaseName(ZU_PLUGIN_NODESTROY)), Path("JunkModule.so")}),
            failed)
      << "each failed file once, directories are not tried";
  errors.clear();
  f->GetErrorModule(&errors);
  EXPECT_TRUE(errors.empty()) << "the list is handed over once";

  // The stranger was made for type 2 and is already back with its maker while the factory still
  // lives.
  EXPECT_EQ(std::make_pair(1, 0), Offers(ZU_PLUGIN_STRANGER)) << "a non-module goes straight back";

  // Plug-in modules come before the built-ins, and by type within one library.
  EXPECT_EQ("T0", Content(f, "PluginCmd", nullptr, NETDATA_TYPE_RAZ_PROTOCOL, nullptr));
  EXPECT_EQ("OT", Content(f, "OtherCmd", nullptr, NETDATA_TYPE_RAZ_PROTOCOL, nullptr));
  FeedBackMsg fb;
  // Without plug-ins the same call writes the bytes of fb, as the next test shows, so "GOOD"
  // proves that the plug-in's row was used.
  EXPECT_EQ("GOOD", Content(f, "Any", "StatusFeedBackMsg", NETDATA_TYPE_RAZ_PROTOCOL, &fb))
      << "the first row of a structure wins";
  EXPECT_EQ("", Content(f, "Alive", nullptr, NETDATA_TYPE_RAZ_PROTOCOL, nullptr));
  EXPECT_EQ("<none>", Content(f, "NoDestroyCmd", nullptr, NETDATA_TYPE_RAZ_PROTOCOL, nullptr));

  // A plug-in row with value nodes, through a frame and back.
  int value = 41;
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, f->CreateFromContent(&msg, "id", MSG_CATEGORY_NOTICE, "Whatever", "PluginStruct",
                                    &value, nullptr, nullptr, NETDATA_TYPE_COMMON));
  out.Start();
  std::string frame(msg->GetBuf(), static_cast<size_t>(msg->GetBufLen()));
  out.Stop();
  f->DestoryMsg(&msg);
  IDozMsg* back = nullptr;
  ASSERT_EQ(1, f->CreateFromStream(&back, frame.data(), static_cast<long>(frame.size())));
  int got = 0;
  // GetStruct writes through the pointer it finds here, so content must point at got before the
  // call.
  void* content = &got;
  EXPECT_EQ(1, f->GetMsgContent(back, &content, nullptr, 0));
  EXPECT_EQ(41, got);
  f->DestoryMsg(&back);

  // Hold the libraries so that their records survive the factory.
  auto good = Offers(ZU_PLUGIN_GOOD);
  // These calls have to come before m_destroy: they take the references that keep the counters
  // readable afterwards.
  auto other = Offers(ZU_PLUGIN_OTHER);
  EXPECT_EQ(std::make_pair(0, 0), good);
  EXPECT_EQ(1, m_destroy(f));
  // The library makes two objects, for types 0 and 5, so its own count goes from 0 to 2 while the
  // foreign count stays 0.
  EXPECT_EQ(std::make_pair(2, 0), Offers(ZU_PLUGIN_GOOD)) << "only its own two objects";
  EXPECT_EQ(std::make_pair(1, 0), Offers(ZU_PLUGIN_OTHER)) << "only its own object";
  EXPECT_EQ(std::make_pair(1, 0), Offers(ZU_PLUGIN_STRANGER));
  (void)other;
}

TEST_F(PluginTest, EmptyDirectoryLeavesTheBuiltInsAlone) {
  for (const char* p : {ZU_PLUGIN_GOOD, ZU_PLUGIN_OTHER, ZU_PLUGIN_NODESTROY,
                        ZU_PLUGIN_STRANGER}) {
    unlink(Path(BaseName(p)).c_str());
  }
  // DirModule.so stays behind, so an empty error list here again shows that directories are passed
  // over.
  unlink(Path("JunkModule.so").c_str());
  IDozMsgFactory* f = m_create();
  std::list<std::string> errors;
  f->GetErrorModule(&errors);
  EXPECT_TRUE(errors.empty());
  FeedBackMsg fb;
  fb.lStatus = 9;
  // lStatus leads the structure, so the first four content bytes are the 9 in host byte order.
  EXPECT_EQ(HostInt(9), Content(f, "Any", "StatusFeedBackMsg", NETDATA_TYPE_RAZ_PROTOCOL, &fb)
                            .substr(0, 4));
  EXPECT_EQ("<none>", Content(f, "PluginCmd", nullptr, NETDATA_TYPE_RAZ_PROTOCOL, nullptr));
  m_destroy(f);
}

}  // namespace
