// The container XML form against the XML layer's bounds: deep texts and files are refused
// without exhausting the stack, containers at the bound read back on a small thread stack, and
// whatever the writer wrote loads again from memory.

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "ZuTestSupport.h"
#include "types/ZuDCXMLAssist.h"
#include "xml/ZuXml.h"

namespace {

typedef std::unique_ptr<IDataContainer> Owned;

// Runs f on a thread of the given stack size (a 32-bit device's threads may have little).
void OnSmallStack(size_t stack, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, stack));
  pthread_t t;
  auto call = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(0, pthread_create(&t, &attr, call, const_cast<std::function<void()>*>(&f)));
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// levels containers, each holding the next as member "c" and its level as member "n". Built
// from the top, into the container each level holds (a copy of an empty one).
Owned Nested(int levels) {
  Owned top(new DataContainer("c"));
  IDataContainer* c = top.get();
  for (int i = 1; i <= levels && c != nullptr; ++i) {
    c->SetMember("n", i);
    if (i == levels) break;
    DataContainer empty("c");
    IDataContainer* next = nullptr;
    if (c->SetMember("c", &empty) != ZU_ErrSuccess || c->GetMember("c", next) != ZU_ErrSuccess) {
      return nullptr;
    }
    c = next;
  }
  return top;
}

// The text of a container nested levels deep, written by hand as the writer would.
std::string NestedText(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<c Type=\"64\" Len=\"0\" Index=\"0\"><Name>c</Name>";
    close += "</c>";
  }
  return "<r><Name>r</Name>" + open + close + "</r>";
}

class DcXmlBounds : public zu::test::TempDirTest {};

// The walk takes about 250 bytes a level natively (256 KiB hold 512 levels on x86_64); the
// address sanitizer's frames are about twice as large.
const size_t kStack = zu::test::UnderSanitizer() ? 1024 * 1024 : 384 * 1024;
// Writing the deepest container takes about 160 KiB natively (it took 208 KiB when the
// frames of every kind of member were on the recursive walk).
const size_t kWriterStack = zu::test::UnderSanitizer() ? 1024 * 1024 : 192 * 1024;

TEST_F(DcXmlBounds, DeepTextsAndFilesAreRefusedWithoutExhaustingTheStack) {
  for (int levels : {20000, 100000}) {
    const std::string text = NestedText(levels);
    {
      std::ofstream out(Path("deep.xml"), std::ios::binary);
      out << text;
    }
    IDataContainer* c = nullptr;
    EXPECT_EQ(ZU_ErrNullReturn, ICZuDCXMLAssist::LoadFile(c, Path("deep.xml").c_str())) << levels;
    Owned owner(c);
    IDataContainer* m = nullptr;
    EXPECT_EQ(ZU_ErrNullReturn, ICZuDCXMLAssist::Get(m, const_cast<char*>(text.c_str())));
    Owned owner2(m);
  }
}

TEST_F(DcXmlBounds, ContainersAsDeepAsTheWriterGoesReadBackOnASmallStack) {
#if defined(__SANITIZE_THREAD__)
  // Copying a nested container holds one lock a level; the thread sanitizer follows at most 64
  // locks held at once.
  GTEST_SKIP() << "more nested locks than the thread sanitizer follows";
#endif
  // The root and each nested container take one level, the innermost's members one more.
  const int deepest = (int)ZU_XML_MAX_DEPTH - 1;
  Owned deep = Nested(deepest);
  ASSERT_NE(nullptr, deep);
  char* text = nullptr;
  ZuErr written = ZU_ErrUnknow;
  OnSmallStack(kWriterStack, [&] { written = ICZuDCXMLAssist::Set(deep.get(), text); });
  ASSERT_EQ(ZU_ErrSuccess, written);
  std::unique_ptr<char[]> owned(text);
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(deep.get(), Path("deep.xml").c_str()));

  // One more level is refused by the writer, which would write a text that does not read.
  Owned deeper = Nested(deepest + 1);
  char* refused = nullptr;
  EXPECT_EQ(ZU_ErrParamerErr, ICZuDCXMLAssist::Set(deeper.get(), refused));
  EXPECT_EQ(nullptr, refused);

  auto depthOf = [](IDataContainer* c) {
    int depth = 0;
    while (c != nullptr) {
      int n = 0;
      if (c->GetMember("n", n) != ZU_ErrSuccess || n != depth + 1) return -1;
      ++depth;
      IDataContainer* next = nullptr;
      if (c->GetMember("c", next) != ZU_ErrSuccess) break;
      c = next;
    }
    return depth;
  };
  int fromMemory = 0, fromFile = 0;
  OnSmallStack(kStack, [&] {
    IDataContainer* c = nullptr;
    if (ICZuDCXMLAssist::Get(c, text) == ZU_ErrSuccess) fromMemory = depthOf(c);
    delete c;
    c = nullptr;
    if (ICZuDCXMLAssist::LoadDC(c, Path("deep.xml").c_str()) == ZU_ErrSuccess) {
      fromFile = depthOf(c);
    }
    delete c;
  });
  EXPECT_EQ(deepest, fromMemory);
  EXPECT_EQ(deepest, fromFile);
}

TEST_F(DcXmlBounds, ALargeArrayWrittenLoadsFromMemory) {
  const unsigned n = 300000;  // more elements than the XML layer took from memory before
  std::unique_ptr<int[]> values(new int[n]);
  for (unsigned i = 0; i < n; ++i) values[i] = (int)i - 7;
  Owned c(new DataContainer("Big"));
  ASSERT_EQ(ZU_ErrSuccess, c->SetMember("v", values.get(), n));
  char* text = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::Set(c.get(), text));
  std::unique_ptr<char[]> owned(text);
  IDataContainer* back = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::Get(back, text));
  Owned owner(back);
  int* got = nullptr;
  unsigned count = 0;
  ASSERT_EQ(ZU_ErrSuccess, back->GetMember("v", got, count));
  ASSERT_EQ(n, count);
  EXPECT_EQ(-7, got[0]);
  EXPECT_EQ((int)n - 8, got[n - 1]);
}

// A byte block's Len is what the writer's container held; the text holds its bytes up to the
// first NUL. A block is never longer than that text and its NUL, however large the Len.
TEST_F(DcXmlBounds, AByteBlockIsNoLongerThanItsText) {
  struct Case {
    const char* len;
    const char* text;
    std::string block;  // read back
  } cases[] = {
      {"2147483647", "x", std::string("x\0", 2)},
      {"100000000", "abc", std::string("abc\0", 4)},
      {"3", "abcdef", std::string("ab\0", 3)},  // Len bytes with the NUL at most
      {"8", "", std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    std::string xml = std::string("<r><Name>r</Name><b Type=\"8\" Len=\"") + c.len +
                      "\" Index=\"0\">" + c.text +
                      "</b><i Type=\"1\" Len=\"1\" Index=\"1\">5</i></r>";
    IDataContainer* dc = nullptr;
    ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::GetDC(dc, &xml[0])) << c.len;
    Owned owner(dc);
    char* p = nullptr;
    unsigned size = 0;
    ASSERT_EQ(ZU_ErrSuccess, dc->GetMember("b", p, size)) << c.len;
    EXPECT_EQ(c.block, std::string(p, size)) << c.len;
    int i = 0;
    EXPECT_EQ(ZU_ErrSuccess, dc->GetMember("i", i));
    EXPECT_EQ(5, i);
  }
}

}  // namespace
