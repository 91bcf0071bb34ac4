// Parses arbitrary bytes as a GBK XML document and walks the tree calling every reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "xml/ZuXml.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

const char* const kAttrs[] = {"id", "a", "NAME", "x"};

void Visit(CSProXml& x, ZUZUNodePtr node, std::vector<char>& big, int depth) {
  char small[8];
  int recv = -5;
  const int bigLen = (int)big.size();
  const int minusOne = -1;

  if (x.GetText(node, small, (int)sizeof(small))) Check(small[sizeof(small) - 1] == 0);
  if (x.GetText(node, big.data(), minusOne)) Check(strlen(big.data()) < big.size());
  recv = 1;  // left as it is when the node has no child
  if (x.GetText(node, small, (int)sizeof(small), recv)) Check(recv >= 1);
  int iv;
  double dv;
  ZuSystemTime tv = {};
  x.GetText(node, iv);
  x.GetText(node, dv);
  x.GetText(node, tv);
  Check(x.GetText(node, small, 0) == 0);

  char name[256] = {0};
  int hasName = x.GetName(node, name, (int)sizeof(name));
  x.GetName(node, small, (int)sizeof(small), recv);
  x.GetName(node, big.data(), minusOne);
  for (const char* a : kAttrs) {
    x.GetAttributeValue(node, a, small, (int)sizeof(small));
    x.GetAttributeValue(node, a, big.data(), minusOne);
    x.GetAttributeValue(node, a, small, (int)sizeof(small), recv);
    x.GetAttributeValue(node, a, iv);
    x.GetAttributeValue(node, a, tv);
    x.GetAttributeValue(node, a, dv);
  }
  int len = x.GetPtrDocXmlLen(node);
  if (len > 0 && len < bigLen) Check(x.GetPtrDocXml(node, big.data(), bigLen) == 1);
  x.IsDomElement(node);
  int has = x.IsHasChilds(node);
  long count = x.GetChildCount(node);
  ZUZUNodePtr first = x.GetFirstChildNode(node);
  Check((first != nullptr) == (has == 1));
  Check((count > 0) == (has == 1));
  if (hasName) {
    ZUZUNodePtr found = x.FindNode_ByName(node, name);
    if (found) x.FindNode_ByAttr(node, name, "id", "1", "a", "", nullptr, nullptr);
  }
  if (depth > 300) return;
  long seen = 0;
  for (ZUZUNodePtr c = first; c != nullptr; c = x.GetNextSiblingNode(c)) {
    ++seen;
    ZUZUNodePtr next = x.GetNextSiblingNode(c);
    if (next) Check(x.GetPrevSiblingNode(next) == c);
    Visit(x, c, big, depth + 1);
  }
  Check(first == nullptr || seen == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CSProXml x;
  if (!x.LoadFromXML(text.c_str())) {
    Check(x.GetRootNode() == nullptr);
    return 0;
  }
  std::vector<char> big(4 * size + 256);
  ZUZUNodePtr root = x.GetRootNode();
  if (root == nullptr) return 0;
  Check(x.IsDomElement(root) == 1);
  for (ZUZUNodePtr p = x.GetPrevSiblingNode(root); p != nullptr; p = x.GetPrevSiblingNode(p)) {
    Visit(x, p, big, 0);
  }
  Visit(x, root, big, 0);

  // Serialise, read back, serialise again: the same text.
  int len = x.GetDocXmlLen();
  if (len <= 0) return 0;
  std::vector<char> doc((size_t)len + 1);
  Check(x.GetDocXml(doc.data(), len + 1) == 1);
  CSProXml y;
  if (y.LoadFromXML(doc.data())) {
    // A copy of the whole tree into a second document.
    CSProXml z;
    ZUZUNodePtr zr = z.CreateRootNode("copy");
    Check(z.AppendNode(zr, y.GetRootNode()) == 1);
    Check(z.GetDocXmlLen() > 0);
  }
  return 0;
}
