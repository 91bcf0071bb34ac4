// XML documents against raw libxml2 calls, and the JSON writer against JsonCpp's own.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "json/ZuJson.h"
#include "xml/ZuXmlApi.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Times three jobs in pairs, one side through the zu calls and the other through libxml2 or
// JsonCpp directly: building and serialising a document, parsing a large text, and writing a JSON
// object. The two build benchmarks create and free a whole document in each timed pass. The parse
// and JSON pairs prepare their input before the timed loop, so only the parsing or writing is
// measured. The build and JSON pairs also copy their result into a vector on both sides, which
// keeps that cost equal.
const char kGbkText[] = "\xd6\xd0\xce\xc4\xc9\xe8\xb1\xb8 ab12";   // 中文设备 ab12 (GBK)
const char kUtf8Text[] = "\xe4\xb8\xad\xe6\x96\x87\xe8\xae\xbe\xe5\xa4\x87 ab12";  // the same, UTF-8

// Build a root with 100 elements (a name, an attribute, a Chinese text) and serialise it.
void XmlBuild100Ours(benchmark::State& state) {
  for (auto _ : state) {
    HXML h = zuXmlCreateXml();
    ZUZUNodePtr root = zuXmlCreateRootNode(h, "root");
    for (int i = 0; i < 100; ++i) {
      ZUZUNodePtr n = zuXmlCreateNode(h, "item");
      zuXmlSetAttributeInt(h, n, "id", i);
      zuXmlSetTextString(h, n, kGbkText);
      zuXmlAppendNode(h, root, n);
    }
    // The length is asked first and one byte is added to it, both for the vector and for the size
    // passed on, to leave room for a terminator.
    int len = zuXmlGetDocXmlLen(h);
    std::vector<char> buf((size_t)len + 1);
    zuXmlGetDocXml(h, buf.data(), len + 1);
    benchmark::DoNotOptimize(buf.data());
    zuXmlDestroy(h);
  }
}

void XmlBuild100Base(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, BAD_CAST "root", nullptr);
    xmlDocSetRootElement(doc, root);
    for (int i = 0; i < 100; ++i) {
      xmlNodePtr n = xmlNewNode(nullptr, BAD_CAST "item");
      char id[16];
      snprintf(id, sizeof(id), "%d", i);
      xmlSetProp(n, BAD_CAST "id", BAD_CAST id);
      // libxml2 keeps its tree in UTF-8, so this side gets the UTF-8 bytes and the conversion to
      // GBK happens in the dump below.
      xmlNodeSetContent(n, BAD_CAST kUtf8Text);
      xmlAddChild(root, n);
    }
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &mem, &size, "GBK");
    std::vector<char> buf((size_t)size + 1);
    // The extra copy mirrors the buffer filled in the other build benchmark. The dump belongs to
    // libxml2's allocator and needs xmlFree, while xmlFreeDoc releases the whole tree with its
    // nodes.
    memcpy(buf.data(), mem, (size_t)size);
    benchmark::DoNotOptimize(buf.data());
    xmlFree(mem);
    xmlFreeDoc(doc);
  }
}

// About 1 MB of GBK text in indented elements with attributes.
const std::string& Big() {
  static std::string text;
  if (text.empty()) {
    text = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root>\n";
    int i = 0;
    // The size is tested before each element is added, so the text ends a little above 1048576
    // bytes, and the root is closed after that.
    while (text.size() < (1u << 20)) {
      text += "  <CONN NAME=\"" + std::to_string(i++) + "\" DESC=\"";
      text += kGbkText;
      text += "\">\n    <V>";
      text += kGbkText;
      text += "</V>\n  </CONN>\n";
    }
    text += "</root>\n";
  }
  return text;
}

void XmlParse1MBOurs(benchmark::State& state) {
  const std::string& text = Big();
  for (auto _ : state) {
    HXML h = zuXmlCreateXml();
    benchmark::DoNotOptimize(zuXmlLoadFromXml(h, text.c_str()));
    zuXmlDestroy(h);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// libxml2 reading through its own iconv converter (GB18030, a superset of GBK).
void XmlParse1MBBase(benchmark::State& state) {
  const std::string& text = Big();
  for (auto _ : state) {
    // The encoding passed here overrides the GBK named in the XML declaration. XML_PARSE_NOBLANKS
    // drops the whitespace nodes that the indentation would otherwise create.
    xmlDocPtr doc = xmlReadMemory(text.c_str(), (int)text.size(), "noname.xml", "GB18030",
                                  XML_PARSE_NOBLANKS);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// A 100-member object of ints, doubles and texts, written as compact text.
HJsonNode Object100() {
  // The caller owns the node and must release it with zuJsonNodeDestory. The remainder picks the
  // type: 3 gives the int 3000, 4 the double 1.0 and 5 the text, which makes 34 ints, 33 doubles
  // and 33 texts.
  HJsonNode n = zuJsonNodeCreate();
  for (int i = 0; i < 100; ++i) {
    std::string key = "member" + std::to_string(i);
    switch (i % 3) {
      case 0: zuJsonNodeAddInt(n, key.c_str(), i * 1000); break;
      case 1: zuJsonNodeAddDouble(n, key.c_str(), i * 0.25); break;
      default: zuJsonNodeAddString(n, key.c_str(), "text value for the member"); break;
    }
  }
  return n;
}

void JsonWrite100Ours(benchmark::State& state) {
  HJsonNode n = Object100();
  HJsonDoc doc = zuJsonCreate();
  std::vector<char> buf(8192);
  for (auto _ : state) {
    zuJsonGenerateJsonDoc(doc, n);
    int len = zuJsonGetDocLen(doc);
    // The buffer outlives the passes and only grows, so after the first pass the loop normally
    // allocates nothing here.
    if ((size_t)len > buf.size()) buf.resize((size_t)len);
    zuJsonGetDoc(doc, buf.data(), len);
    benchmark::DoNotOptimize(buf.data());
  }
  zuJsonDestory(doc);
  zuJsonNodeDestory(n);
}

void JsonWrite100Base(benchmark::State& state) {
  HJsonNode n = Object100();
  // This relies on the handle pointing at a Json::Value. The reference looks into n, so n must
  // stay alive until the loop is done.
  const Json::Value& v = *static_cast<Json::Value*>(n);
  Json::FastWriter writer;
  std::vector<char> buf(8192);
  for (auto _ : state) {
    std::string text = writer.write(v);
    if (text.size() + 1 > buf.size()) buf.resize(text.size() + 1);
    memcpy(buf.data(), text.c_str(), text.size() + 1);
    benchmark::DoNotOptimize(buf.data());
  }
  zuJsonNodeDestory(n);
}

}  // namespace

BENCHMARK(XmlBuild100Ours)->Name("XmlBuild100/ours");
BENCHMARK(XmlBuild100Base)->Name("XmlBuild100/base");
BENCHMARK(XmlParse1MBOurs)->Name("XmlParse1MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(XmlParse1MBBase)->Name("XmlParse1MB/base")->Unit(benchmark::kMillisecond);
BENCHMARK(JsonWrite100Ours)->Name("JsonWrite100/ours");
BENCHMARK(JsonWrite100Base)->Name("JsonWrite100/base");

BENCHMARK_MAIN();
