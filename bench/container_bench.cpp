// Data containers against a case-insensitive std::map, walking by index, the container XML
// form against raw libxml2 calls, and the variant against snprintf/strtol.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "types/ZuDCXMLAssist.h"
#include "types/ZuDataContainer.h"
#include "types/ZuVariant.h"

namespace {

// Measures containers and variants against standard or library code that does comparable work: a
// map that ignores case, libxml2, and conversion through text. Member names and records come from
// shared helpers, so both sides of a pair handle the same names and values. The XML parsing
// benchmarks read text that the container's own writer produced, which makes them depend on the
// writing side. Sums and results are handed to DoNotOptimize so that reads and conversions aren't
// optimised away.
std::vector<std::string> Names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("Member" + std::to_string(i));
  return names;
}

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    // Names that differ only in case count as equal, so "Member1" and "MEMBER1" would share one
    // map entry.
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// 100 members set, then each read back by name.
void Set100Get100Ours(benchmark::State& state) {
  std::vector<std::string> names = Names(100);
  for (auto _ : state) {
    // Built anew in each pass, so every set adds a new member, and construction and destruction
    // are timed too, as they are for the map in the baseline.
    DataContainer c("bench");
    for (int i = 0; i < 100; ++i) c.SetMember(names[i].c_str(), i);
    int sum = 0;
    for (int i = 0; i < 100; ++i) {
      // Reset before each read so that a failed GetMember can't add the previous member's value
      // again; when all reads succeed the sum is 4950.
      int v = 0;
      c.GetMember(names[i].c_str(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void Set100Get100Base(benchmark::State& state) {
  std::vector<std::string> names = Names(100);
  for (auto _ : state) {
    std::map<std::string, int, CaseLess> m;
    for (int i = 0; i < 100; ++i) m[names[i]] = i;
    int sum = 0;
    // The iterator is used without a check against end(), which holds because the loop above has
    // just inserted each of these names.
    for (int i = 0; i < 100; ++i) sum += m.find(names[i])->second;
    benchmark::DoNotOptimize(sum);
  }
}

// Every descriptor by index: the cost per member stays the same from 10 to 1,000 members.
void WalkByIndexOurs(benchmark::State& state) {
  int n = (int)state.range(0);
  std::vector<std::string> names = Names(n);
  DataContainer c("walk");
  for (int i = 0; i < n; ++i) c.SetMember(names[i].c_str(), i);
  for (auto _ : state) {
    unsigned total = 0;
    // The count is asked for again at each step, so its cost belongs to the measured walk.
    for (unsigned i = 0; i < c.GetMemberCount(); ++i) {
      DCMemInfo info;
      c.GetMemberInfo(i, info);
      total += info.nIndex;
    }
    benchmark::DoNotOptimize(total);
  }
  // Passes n on for the curve fit that Complexity() requests at registration. One pass visits n
  // members, so a constant cost per member shows up as linear growth.
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}

void WalkByIndexBase(benchmark::State& state) {
  int n = (int)state.range(0);
  std::vector<std::string> names = Names(n);
  std::map<std::string, int, CaseLess> m;
  for (int i = 0; i < n; ++i) m[names[i]] = i;
  for (auto _ : state) {
    unsigned total = 0;
    for (auto& kv : m) {
      // Builds a descriptor from the name, so that the baseline also fills a DCMemInfo per member.
      // The map yields names in sorted order, not by index, which leaves the total unchanged.
      DCMemInfo info(kv.first.c_str());
      info.nIndex = (unsigned)kv.second;
      total += info.nIndex;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}

// A record of 10 ints and 10 texts.
void FillRecord(DataContainer& c) {
  for (int i = 0; i < 10; ++i) {
    // Ints and texts alternate (n0, s0, n1, s1, ...), and DcXmlSetBase writes its elements in the
    // same order. A change here has to be repeated there.
    c.SetMember(("n" + std::to_string(i)).c_str(), i * 1000);
    c.SetMember(("s" + std::to_string(i)).c_str(), std::string("text value ") + std::to_string(i));
  }
}

void DcXmlSetOurs(benchmark::State& state) {
  DataContainer c("Record");
  FillRecord(c);
  for (auto _ : state) {
    char* text = nullptr;
    // Set hands back a character array through the reference; it belongs to the caller and must be
    // released with delete[].
    ICZuDCXMLAssist::Set(&c, text);
    benchmark::DoNotOptimize(text);
    delete[] text;
  }
}

// The same document built and serialised with libxml2 directly.
void DcXmlSetBase(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "Record", nullptr);
    xmlDocSetRootElement(doc, root);
    xmlNewTextChild(root, nullptr, BAD_CAST "Name", BAD_CAST "Record");
    char buf[64];
    for (int i = 0; i < 20; ++i) {
      // Even positions are ints and odd ones texts, two per k: i = 6 gives n3 with 3000, i = 7
      // gives s3 with "text value 3".
      bool isInt = i % 2 == 0;
      int k = i / 2;
      snprintf(buf, sizeof buf, "%s%d", isInt ? "n" : "s", k);
      std::string value = isInt ? std::to_string(k * 1000) : "text value " + std::to_string(k);
      xmlNodePtr m = xmlNewTextChild(root, nullptr, BAD_CAST buf, BAD_CAST value.c_str());
      snprintf(buf, sizeof buf, "%d", isInt ? 1 : 4);
      xmlSetProp(m, BAD_CAST "Type", BAD_CAST buf);
      // An int has length 1, a text one more than its characters: "text value 3" has 12, so Len is
      // 13.
      snprintf(buf, sizeof buf, "%d", isInt ? 1 : (int)value.size() + 1);
      xmlSetProp(m, BAD_CAST "Len", BAD_CAST buf);
      snprintf(buf, sizeof buf, "%d", i);
      xmlSetProp(m, BAD_CAST "Index", BAD_CAST buf);
    }
    xmlChar* mem = nullptr;
    int size = 0;
    // libxml2 allocates the output, so it goes back through xmlFree. It is separate from the tree,
    // which xmlFreeDoc releases with all its nodes and attributes.
    xmlDocDumpMemoryEnc(doc, &mem, &size, "GBK");
    benchmark::DoNotOptimize(mem);
    xmlFree(mem);
    xmlFreeDoc(doc);
  }
}

// Gives both parsing benchmarks the same bytes, written once before their loops.
std::string RecordText() {
  DataContainer c("Record");
  FillRecord(c);
  char* text = nullptr;
  ICZuDCXMLAssist::Set(&c, text);
  std::string s(text);
  delete[] text;
  return s;
}

void DcXmlGetOurs(benchmark::State& state) {
  std::string text = RecordText();
  for (auto _ : state) {
    // Get creates the container and returns it through this pointer; the caller deletes it, so
    // each pass covers a whole life cycle.
    IDataContainer* c = nullptr;
    ICZuDCXMLAssist::Get(c, &text[0]);
    benchmark::DoNotOptimize(c);
    delete c;
  }
}

// The same text parsed with libxml2 and read into a plain map.
void DcXmlGetBase(benchmark::State& state) {
  std::string text = RecordText();
  for (auto _ : state) {
    // The encoding argument overrides whatever the document declares. XML_PARSE_NOBLANKS drops
    // text nodes that hold only white space, so that the loop below meets the elements themselves.
    xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), "x.xml", "GBK", XML_PARSE_NOBLANKS);
    std::map<std::string, std::string, CaseLess> values;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
      xmlChar* type = xmlGetProp(n, BAD_CAST "Type");
      xmlChar* len = xmlGetProp(n, BAD_CAST "Len");
      // The Name element carries no Type, so xmlGetProp returns null and it is passed over;
      // members of type 0 are skipped as well.
      if (type != nullptr && atoi((const char*)type) != 0) {
        xmlChar* content = xmlNodeGetContent(n);
        values[(const char*)n->name] = (const char*)content;
        xmlFree(content);
      }
      // xmlGetProp returns copies, which have to be released even for skipped elements. A null
      // from a missing attribute does no harm here.
      xmlFree(type);
      xmlFree(len);
    }
    benchmark::DoNotOptimize(values);
    xmlFreeDoc(doc);
  }
}

void VariantIntOurs(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // The value changes with each pass, so the compiler can't work out the result in advance. It
    // goes in through the constructor and comes back by conversion to int.
    ZuVariant v(i++);
    int back = v;
    benchmark::DoNotOptimize(back);
  }
}

void VariantIntBase(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    char buf[64];
    snprintf(buf, sizeof buf, "%d", i++);
    // The extra string adds a copy of the text between formatting and parsing, as a holder that
    // keeps its value as text would need.
    std::string s(buf);
    int back = (int)strtol(s.c_str(), nullptr, 10);
    benchmark::DoNotOptimize(back);
  }
}

void VariantTimeOurs(benchmark::State& state) {
  ZuSystemTime t = {2024, 3, 2, 5, 7, 8, 9, 10};
  for (auto _ : state) {
    ZuVariant v(t);
    ZuSystemTime back = v;
    benchmark::DoNotOptimize(back);
  }
}

void VariantTimeBase(benchmark::State& state) {
  ZuSystemTime t = {2024, 3, 2, 5, 7, 8, 9, 10};
  for (auto _ : state) {
    char buf[64];
    // All eight fields are written, with the day of the week last, so the structure can be
    // restored completely from the text.
    snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d-%02d-%02d-%03d-%d", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    std::string s(buf);
    ZuSystemTime back = {};
    // %hu reads decimal numbers whatever their leading zeros, so "08" comes back as 8 and "009" as
    // 9. The order of the fields must match the format above.
    sscanf(s.c_str(), "%hu-%hu-%hu-%hu-%hu-%hu-%hu-%hu", &back.wYear, &back.wMonth, &back.wDay,
           &back.wHour, &back.wMinute, &back.wSecond, &back.wMilliseconds, &back.wDayOfWeek);
    benchmark::DoNotOptimize(back);
  }
}

}  // namespace

BENCHMARK(Set100Get100Ours)->Name("Set100Get100/ours");
BENCHMARK(Set100Get100Base)->Name("Set100Get100/base");
// The three sizes give Complexity() the points it needs to fit a growth curve.
BENCHMARK(WalkByIndexOurs)->Name("WalkByIndex/ours")->Arg(10)->Arg(100)->Arg(1000)->Complexity();
BENCHMARK(WalkByIndexBase)->Name("WalkByIndex/base")->Arg(10)->Arg(100)->Arg(1000)->Complexity();
BENCHMARK(DcXmlSetOurs)->Name("DcXmlSet20/ours");
BENCHMARK(DcXmlSetBase)->Name("DcXmlSet20/base");
BENCHMARK(DcXmlGetOurs)->Name("DcXmlGet20/ours");
BENCHMARK(DcXmlGetBase)->Name("DcXmlGet20/base");
BENCHMARK(VariantIntOurs)->Name("VariantInt/ours");
BENCHMARK(VariantIntBase)->Name("VariantInt/base");
BENCHMARK(VariantTimeOurs)->Name("VariantTime/ours");
BENCHMARK(VariantTimeBase)->Name("VariantTime/base");

BENCHMARK_MAIN();
