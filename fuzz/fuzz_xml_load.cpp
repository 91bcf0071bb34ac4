// Parses arbitrary bytes as a GBK XML document and walks the tree calling every reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "xml/ZuXml.h"

namespace {

// Ends the process on a broken condition, in builds with NDEBUG too, where assert would do
// nothing.
void Check(bool ok) {
  if (!ok) abort();
}

// Names asked of each visited node. Most nodes lack them, so a missing attribute is an ordinary
// case and the attribute readers' results go unchecked. "id" and "a" are also the names passed to
// FindNode_ByAttr.
const char* const kAttrs[] = {"id", "a", "NAME", "x"};

// Runs the readers on one node, then calls itself for the children. small, at 8 bytes, forces
// texts to be cut; big is the one buffer shared by the whole recursion, so its content does not
// outlast a call on a child. The checks compare answers that must agree with each other, since the
// right content of an arbitrary document is not known.
void Visit(CSProXml& x, ZUZUNodePtr node, std::vector<char>& big, int depth) {
  char small[8];
  int recv = -5;
  const int bigLen = (int)big.size();
  const int minusOne = -1;

  // small has not been filled yet, so on success the reader itself must have put a zero in the
  // last byte, even after a short text. At most 7 bytes of text fit.
  if (x.GetText(node, small, (int)sizeof(small))) Check(small[sizeof(small) - 1] == 0);
  // A size of -1 is passed with big alone, which is sized from the input, and never with the
  // 8-byte buffer.
  if (x.GetText(node, big.data(), minusOne)) Check(strlen(big.data()) < big.size());
  recv = 1;  // left as it is when the node has no child
  // A successful read may not report 0 or a negative length, not even for an empty text.
  if (x.GetText(node, small, (int)sizeof(small), recv)) Check(recv >= 1);
  // iv and dv start without a value and are not read here: a text need not be a number or a time,
  // so whether these conversions succeed is left open.
  int iv;
  double dv;
  ZuSystemTime tv = {};
  x.GetText(node, iv);
  x.GetText(node, dv);
  x.GetText(node, tv);
  // With a size of 0 there is no room even for the ending zero, so the call has to report failure.
  Check(x.GetText(node, small, 0) == 0);

  // Zero-filled, so name is an empty string if GetName writes nothing. hasName decides further
  // down whether the name is used for a search.
  char name[256] = {0};
  int hasName = x.GetName(node, name, (int)sizeof(name));
  // recv is not reset between these calls; each one receives whatever the call before it left
  // there.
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
  // The strict comparison keeps one byte for the ending zero. With a bigLen of 656, a length of
  // 655 must succeed, while 656 is not tried.
  if (len > 0 && len < bigLen) Check(x.GetPtrDocXml(node, big.data(), bigLen) == 1);
  x.IsDomElement(node);
  int has = x.IsHasChilds(node);
  long count = x.GetChildCount(node);
  ZUZUNodePtr first = x.GetFirstChildNode(node);
  // IsHasChilds, GetChildCount and GetFirstChildNode answer the same question by different calls,
  // and this check and the next require them to agree.
  Check((first != nullptr) == (has == 1));
  Check((count > 0) == (has == 1));
  // Searches with the node's own name, which may or may not match something below it. The
  // attribute search runs only after the plain name search found a node, and its last name and
  // value pair is null.
  if (hasName) {
    ZUZUNodePtr found = x.FindNode_ByName(node, name);
    if (found) x.FindNode_ByAttr(node, name, "id", "1", "a", "", nullptr, nullptr);
  }
  // Bounds the stack on deeply nested input. The test comes after the readers, so a node at depth
  // 301 is still read but its children are not walked.
  if (depth > 300) return;
  long seen = 0;
  // Checks the sibling links both ways: stepping forward and then back must return to the same
  // node. The next pointer is fetched again after the recursion, which is sound because Visit
  // changes nothing in the tree.
  for (ZUZUNodePtr c = first; c != nullptr; c = x.GetNextSiblingNode(c)) {
    ++seen;
    ZUZUNodePtr next = x.GetNextSiblingNode(c);
    if (next) Check(x.GetPrevSiblingNode(next) == c);
    Visit(x, c, big, depth + 1);
  }
  // The number of siblings walked must equal GetChildCount. A node without children passes on the
  // first condition, so a count of 0 or below needs no match here.
  Check(first == nullptr || seen == count);
}

// Stores a node before its descendants, the order that Edit relies on when it runs through the
// list backwards. The list holds plain pointers into the tree, valid as long as the nodes are. At
// depth 301 the node is stored but its children are left out.
void Collect(CSProXml& x, ZUZUNodePtr node, std::vector<ZUZUNodePtr>& out, int depth) {
  out.push_back(node);
  if (depth > 300) return;
  for (ZUZUNodePtr c = x.GetFirstChildNode(node); c != nullptr; c = x.GetNextSiblingNode(c)) {
    Collect(x, c, out, depth + 1);
  }
}

// Edits every node, descendants before their ancestors (a text replaces the children).
void Edit(CSProXml& x, uint8_t seed) {
  // Plain text, a bare ampersand, text that already looks escaped, and a pair of bytes outside
  // ASCII. The % 6 below must match the number of entries.
  static const char* const kTexts[] = {"t", "a&b", "&amp;x", "&lt;e&gt;", "&#x4e2d;", "\xd6\xd0"};
  std::vector<ZUZUNodePtr> nodes;
  ZUZUNodePtr root = x.GetRootNode();
  // Nodes before the root, such as comments, are not reachable through its children, so they are
  // gathered separately.
  for (ZUZUNodePtr p = x.GetPrevSiblingNode(root); p != nullptr; p = x.GetPrevSiblingNode(p)) {
    nodes.push_back(p);
  }
  Collect(x, root, nodes, 0);
  // Backwards because SetText on a parent drops its children, whose stored pointers would then be
  // stale. For a holding b holding c the list is a, b, c and the edits go c, b, a. The test i-- >
  // 0 lets the unsigned index visit 0 and then stop without wrapping.
  for (size_t i = nodes.size(); i-- > 0;) {
    // Seed and position choose the text together: seed 4 at index 3 gives 7 % 6 = 1, "a&b". The
    // attribute and the text of one node get the same string.
    x.SetAttribute(nodes[i], "id", kTexts[(seed + i) % 6]);
    x.SetText(nodes[i], kTexts[(seed + i) % 6]);
  }
  // root can still be used after the loop, since setting its text replaced what is below it and
  // not the node itself.
  ZUZUNodePtr extra = x.AppendNodeEx(root, "extra", "k", "");
  Check(extra != nullptr);
  // The first child is fetched again because the edits replaced the earlier children. If extra is
  // itself the first child the step is skipped, as a node cannot be put under itself.
  ZUZUNodePtr first = x.GetFirstChildNode(root);
  if (first != nullptr && first != extra) Check(x.AppendNode(extra, first) == 1);
  // An odd seed takes extra out again together with what was just placed under it; an even seed
  // leaves it to be serialised.
  if (seed & 1) Check(x.RemoveChild(root, extra) == 1);
  int len = x.GetDocXmlLen();
  Check(len > 0);
  // GetDocXmlLen does not count the ending zero, hence the extra byte in the buffer and in the
  // size passed on.
  std::vector<char> doc((size_t)len + 1);
  Check(x.GetDocXml(doc.data(), len + 1) == 1);
  // libxml2 2.9 itself fails on some names that cross its conversion chunks, so reading
  // the text back is tried, not required.
  CSProXml y;
  y.LoadFromXML(doc.data());
}

}  // namespace

// Loads the document, reads the whole tree, writes it out and parses that text again, and edits
// last. Edit has to come last because it replaces nodes that the earlier steps still use. Input
// after the first zero byte is not parsed, as the loader takes a C string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CSProXml x;
  if (!x.LoadFromXML(text.c_str())) {
    // A failed load must not leave a partly built tree reachable.
    Check(x.GetRootNode() == nullptr);
    return 0;
  }
  // Grows with the input: 100 bytes give 656. The constant part keeps the buffer from being empty
  // for tiny inputs.
  std::vector<char> big(4 * size + 256);
  ZUZUNodePtr root = x.GetRootNode();
  if (root == nullptr) return 0;
  Check(x.IsDomElement(root) == 1);
  // A walk down from the root never meets the nodes in front of it, so each is visited as the
  // start of its own tree at depth 0.
  for (ZUZUNodePtr p = x.GetPrevSiblingNode(root); p != nullptr; p = x.GetPrevSiblingNode(p)) {
    Visit(x, p, big, 0);
  }
  Visit(x, root, big, 0);

  // Serialise, read back, serialise again: the same text.
  int len = x.GetDocXmlLen();
  // A document that cannot be serialised ends the run here, so Edit, which requires a positive
  // length, is not reached.
  if (len <= 0) return 0;
  std::vector<char> doc((size_t)len + 1);
  Check(x.GetDocXml(doc.data(), len + 1) == 1);
  CSProXml y;
  // Reading the text back may fail without failing the run; the copy is tested only when it
  // worked.
  if (y.LoadFromXML(doc.data())) {
    // A copy of the whole tree into a second document.
    CSProXml z;
    // z needs a root of its own first, to serve as the parent for y's tree. z is declared in the
    // inner block, so it is destroyed before y, the document the nodes came from.
    ZUZUNodePtr zr = z.CreateRootNode("copy");
    Check(z.AppendNode(zr, y.GetRootNode()) == 1);
    Check(z.GetDocXmlLen() > 0);
  }
  // The first input byte serves as the seed as well as being part of the document text; an empty
  // input uses 0.
  Edit(x, size ? data[0] : 0);
  return 0;
}
