// Host network texts: the interfaces-file editor (random file, key choice and value) and the
// address checks. The edit must leave exactly one key line in the eth0 stanza, the value line
// among them, and every byte outside that stanza as it was.

#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../src/Torvu/network/linux/ZuHostNetText.h"
#include "network/ZuHostNet.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, next - pos));
    pos = next;
  }
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool Opens(const std::vector<std::string>& w) {
  if (w.empty()) return false;
  const std::string& f = w[0];
  return f == "iface" || f == "mapping" || f == "auto" || f == "source" ||
         f == "source-directory" || f == "no-auto-down" || f == "no-scripts" ||
         f.compare(0, 6, "allow-") == 0;
}

// Text before the eth0 stanza, the stanza's lines, and the text after it.
bool Split(const std::string& text, std::string* before, std::vector<std::string>* stanza,
           std::string* after) {
  std::vector<std::string> lines = Lines(text);
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::vector<std::string> w = Words(lines[i]);
    if (w.size() >= 3 && w[0] == "iface" && w[1] == "eth0" && w[2] == "inet") break;
  }
  if (i == lines.size()) return false;
  before->clear();
  after->clear();
  stanza->clear();
  for (size_t k = 0; k < i; ++k) *before += lines[k];
  stanza->push_back(lines[i]);
  size_t k = i + 1;
  for (; k < lines.size() && !Opens(Words(lines[k])); ++k) stanza->push_back(lines[k]);
  for (; k < lines.size(); ++k) *after += lines[k];
  return true;
}

const char* kKeys[3][2] = {{"address", "netmask"}, {"netmask", "gateway"}, {"gateway", "netmask"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* key = kKeys[data[0] % 3][0];
  const char* anchor = kKeys[data[0] % 3][1];
  size_t valueLen = data[1] % 20;
  if (size < 2 + valueLen) return 0;
  std::string value(reinterpret_cast<const char*>(data + 2), valueLen);
  std::string file(reinterpret_cast<const char*>(data + 2 + valueLen), size - 2 - valueLen);

  // The checks never read past the text and agree with the parser where they must.
  std::string cvalue(value.c_str());
  bool dotted = zuhostnet::IsDottedIPv4(cvalue.c_str());
  if (dotted) {
    struct in_addr a;
    Check(inet_pton(AF_INET, cvalue.c_str(), &a) == 1 && cvalue.size() <= 15);
    Check(zuIsIPValid(cvalue.c_str()) == (a.s_addr != 0xffffffffu));
  }
  zuCheckNetCharRationality(cvalue.c_str());
  unsigned char mac[6] = {data[0], data[1], 0, 0, 0, 0};
  zuCheckNetMsgRationality(cvalue.c_str(), "255.255.255.0", cvalue.c_str(), mac);

  // Only values that pass the writers' check reach the editor.
  if (!dotted) return 0;
  std::string out;
  bool edited = zuhostnet::EditInterfacesStanza(file, "eth0", key, anchor, cvalue.c_str(), &out);
  std::string before, after, beforeOut, afterOut;
  std::vector<std::string> stanza, stanzaOut;
  bool has = Split(file, &before, &stanza, &after);
  Check(edited == has);
  if (!edited) return 0;
  Check(Split(out, &beforeOut, &stanzaOut, &afterOut));
  Check(before == beforeOut);
  Check(after == afterOut);
  int keyLines = 0;
  for (size_t i = 1; i < stanzaOut.size(); ++i) {
    std::vector<std::string> w = Words(stanzaOut[i]);
    if (!w.empty() && w[0] == key) {
      ++keyLines;
      Check(stanzaOut[i] == std::string(key) + " " + cvalue + "\n");
    }
  }
  Check(keyLines == 1);
  return 0;
}
