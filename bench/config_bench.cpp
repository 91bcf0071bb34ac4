// The configuration store against plain Mini-XML doing the same work.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <iconv.h>
#include <mxml.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "xml/ZuConfig.h"

namespace {

// Sets the configuration store beside Mini-XML in three jobs: loading a document of about 64 KiB,
// changing one of 200 values and writing the file, and reading one value by its path. Both sides
// get the same tree of groups and keys, built before timing starts. The load pair shares one
// generated document, which the baseline receives as UTF-8. Failures inside the timed loops of the
// load and set jobs are reported by SkipWithError.
const char kGbkWord[] = "\xd6\xd0\xce\xc4\xc9\xe8\xb1\xb8";  // four GBK characters

std::string ToUtf8(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  // A two-byte GBK character takes at most three bytes in UTF-8 and ASCII stays at one, so twice
  // the input is enough: the eight bytes of kGbkWord become twelve.
  std::string out(gbk.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  char* o = &out[0];
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // iconv counts outLeft down as it writes, so the difference is the length of the converted text.
  out.resize(out.size() - outLeft);
  return out;
}

// A 64 KiB value document with GBK values, as the store writes it.
std::string GbkDocument() {
  HZUConfig h = zuCfgCreate(nullptr, nullptr);
  // Sixteen items go into each group, so i = 35 becomes root\group2\item3. The loop has no bound
  // of its own and ends by the size test below.
  for (int i = 0;; ++i) {
    std::string key = "root\\group" + std::to_string(i / 16) + "\\item" + std::to_string(i % 16);
    zuCfgRegistAttribValueString(h, key.c_str(), 64, nullptr, nullptr);
    std::string v = std::string(kGbkWord) + std::to_string(i);
    zuCfgSetAttribValueDelayString(h, key.c_str(), &v[0]);
    int len = 0;
    // Measuring the size means writing out the whole document, so it is done only for every 64th
    // key, and the result may overshoot 64 KiB by some items. The comma operator makes sure len is
    // filled before it is compared.
    if (i % 64 == 0 && (zuCfgGetValStream(h, &len), len > 64 * 1024)) break;
  }
  // Copied into a string while the handle still exists, since the handle is destroyed on the next
  // line.
  std::string doc = zuCfgGetValStream(h, nullptr);
  zuCfgDestroy(h);
  return doc;
}

void Quiet(const char*) {}
// Has Mini-XML load all values as text, so it doesn't try to interpret them as numbers or other
// types.
mxml_type_t TextCb(mxml_node_t*) { return MXML_TEXT; }

void CfgLoad64KOurs(benchmark::State& state) {
  std::string doc = GbkDocument();
  HZUConfig h = zuCfgCreate(nullptr, nullptr);
  for (auto _ : state) {
    // All passes load into the same handle, so from the second one on the store already holds
    // these keys.
    if (zuCfgLoadValStream(h, &doc[0]) != ZU_ErrSuccess) state.SkipWithError("load");
  }
  zuCfgDestroy(h);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void CfgLoad64KBase(benchmark::State& state) {
  // The conversion is done before timing. As the UTF-8 text is longer than the GBK text, the two
  // sides count different byte totals; compare their times rather than their byte rates.
  std::string doc = ToUtf8(GbkDocument());
  mxmlSetErrorCallback(Quiet);
  for (auto _ : state) {
    mxml_node_t* top = mxmlLoadString(nullptr, doc.c_str(), TextCb);
    if (top == nullptr) state.SkipWithError("load");
    mxmlDelete(top);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

std::string TempPath(const char* name) {
  static std::string dir;
  if (dir.empty()) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. The static
    // dir makes later calls reuse the same folder.
    char tmpl[] = "/tmp/zucfgbench.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  return dir + "/" + name;
}

// An immediate set on a file store of 200 keys: the whole document, synced and renamed.
void CfgSet200Ours(benchmark::State& state) {
  std::string path = TempPath("ours.xml");
  HZUConfig h = zuCfgCreate(path.c_str(), nullptr);
  ZuAttribIntRange r = {0, 1 << 30};
  for (int i = 0; i < 200; ++i) {
    // i = 67 gives root\g3\k7, the key that the timed loop changes; the baseline picks the same
    // one.
    std::string key = "root\\g" + std::to_string(i / 20) + "\\k" + std::to_string(i % 20);
    zuCfgRegistAttribValueInt(h, key.c_str(), r, nullptr, 0);
    zuCfgSetAttribValueDelayInt(h, key.c_str(), i);
  }
  int n = 0;
  for (auto _ : state) {
    if (zuCfgSetAttribValueInt(h, "root\\g3\\k7", ++n) != ZU_ErrSuccess) state.SkipWithError("set");
  }
  zuCfgDestroy(h);
  unlink(path.c_str());
}

// Puts a line break after opening and closing tags and adds no other white space.
const char* Ws(mxml_node_t*, int where) {
  return where == MXML_WS_AFTER_CLOSE || where == MXML_WS_AFTER_OPEN ? "\n" : nullptr;
}

void CfgSet200Base(benchmark::State& state) {
  std::string path = TempPath("base.xml");
  std::string tmp = path + ".tmp";
  mxml_node_t* top = mxmlNewXML("1.0");
  mxml_node_t* root = mxmlNewElement(top, "root");
  mxml_node_t* target = nullptr;
  for (int g = 0; g < 10; ++g) {
    mxml_node_t* group = mxmlNewElement(root, ("g" + std::to_string(g)).c_str());
    for (int k = 0; k < 20; ++k) {
      mxml_node_t* leaf = mxmlNewElement(group, ("k" + std::to_string(k)).c_str());
      mxml_node_t* text = mxmlNewText(leaf, 0, std::to_string(g * 20 + k).c_str());
      // The node is remembered here so that the timed loop changes it without a search; its first
      // value is 3 * 20 + 7 = 67.
      if (g == 3 && k == 7) target = text;
    }
  }
  // A margin of 0 turns off Mini-XML's line wrapping, so breaks come only from Ws.
  mxmlSetWrapMargin(0);
  int n = 0;
  for (auto _ : state) {
    mxmlSetText(target, 0, std::to_string(++n).c_str());
    char* text = mxmlSaveAllocString(top, Ws);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t len = strlen(text);
    if (write(fd, text, len) != static_cast<ssize_t>(len)) state.SkipWithError("write");
    // The data must reach the disk before the rename. The rename then swaps the file in one step,
    // so a reader finds either the old document or the complete new one.
    fsync(fd);
    close(fd);
    rename(tmp.c_str(), path.c_str());
    free(text);
  }
  mxmlDelete(top);
  unlink(path.c_str());
}

void CfgGetOurs(benchmark::State& state) {
  HZUConfig h = zuCfgCreate(nullptr, nullptr);
  for (int i = 0; i < 200; ++i) {
    std::string key = "root\\g" + std::to_string(i / 20) + "\\k" + std::to_string(i % 20);
    zuCfgSetAttribValueDelayEnum(h, key.c_str(), i);
  }
  int v = 0;
  for (auto _ : state) {
    zuCfgGetAttribValueEnum(h, "root\\g9\\k19", &v);
    benchmark::DoNotOptimize(v);
  }
  zuCfgDestroy(h);
}

void CfgGetBase(benchmark::State& state) {
  mxml_node_t* top = mxmlNewXML("1.0");
  mxml_node_t* root = mxmlNewElement(top, "root");
  for (int g = 0; g < 10; ++g) {
    mxml_node_t* group = mxmlNewElement(root, ("g" + std::to_string(g)).c_str());
    for (int k = 0; k < 20; ++k) {
      mxml_node_t* leaf = mxmlNewElement(group, ("k" + std::to_string(k)).c_str());
      mxmlNewText(leaf, 0, std::to_string(g * 20 + k).c_str());
    }
  }
  int v = 0;
  for (auto _ : state) {
    // MXML_DESCEND_FIRST looks at direct children only, so each path level takes its own search.
    // g9 and k19 are the last of their siblings, which makes this the longest scan: 10 groups,
    // then 20 leaves.
    mxml_node_t* r = mxmlFindElement(top, top, "root", nullptr, nullptr, MXML_DESCEND_FIRST);
    mxml_node_t* g = mxmlFindElement(r, r, "g9", nullptr, nullptr, MXML_DESCEND_FIRST);
    mxml_node_t* k = mxmlFindElement(g, g, "k19", nullptr, nullptr, MXML_DESCEND_FIRST);
    // The value sits in a text node below the leaf, hence the step to the first child; here it
    // reads 9 * 20 + 19 = 199.
    v = atoi(mxmlGetText(mxmlGetFirstChild(k), nullptr));
    benchmark::DoNotOptimize(v);
  }
  mxmlDelete(top);
}

}  // namespace

BENCHMARK(CfgLoad64KOurs)->Name("CfgLoad64K/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(CfgLoad64KBase)->Name("CfgLoad64K/base")->Unit(benchmark::kMicrosecond);
BENCHMARK(CfgSet200Ours)->Name("CfgSet200/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(CfgSet200Base)->Name("CfgSet200/base")->Unit(benchmark::kMicrosecond);
BENCHMARK(CfgGetOurs)->Name("CfgGet/ours");
BENCHMARK(CfgGetBase)->Name("CfgGet/base");

BENCHMARK_MAIN();
