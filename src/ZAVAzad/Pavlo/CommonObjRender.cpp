// XML and JSON renderings of a common object: one element / member per key, in key order.
// Arrays and keys without value cannot be rendered; byte buffers appear as "base64:...".

#include <string.h>

#include <string>
#include <vector>

#include "json/ZuJson.h"
#include "types/CommonObj.h"
#include "xml/ZuXmlApi.h"

namespace VIR_ORUROZIRO {

namespace {

std::string Base64(const unsigned char* p, size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == n) {
    unsigned v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == n) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The XML layer reads entity and character references in texts it is given; escaping every
// '&' makes it store the text exactly as it stands.
std::string Literal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// One key's value, read under the object's lock.
struct Value {
  unsigned type = 0;
  int n = 0;
  float f = 0;
  bool b = false;
  std::string text;
  ZuSystemTime time = {};
  bool skip = false;  // an empty byte buffer
};

ZuErr ReadValueNoLock(CommonObj* obj, const char* key, Value* v) {
  v->type = obj->GetType(key);
  unsigned len = 0;
  unsigned type = 0;
  switch (v->type) {
    case DC_TYPE_INT:
      return obj->GetValueByKey(key, &type, &v->n, &len);
    case DC_TYPE_BOOL: {
      unsigned char b = 0;
      ZuErr err = obj->GetValueByKey(key, &type, &b, &len);
      v->b = b != 0;
      return err;
    }
    case DC_TYPE_FLOAT:
      return obj->GetValueByKey(key, &type, &v->f, &len);
    case DC_TYPE_STRING:
      return obj->GetValueByKey(key, &type, &v->text, &len);
    case DC_TYPE_TIME:
      return obj->GetValueByKey(key, &type, &v->time, &len);
    case DC_TYPE_BINARY: {
      // The buffer pointer is borrowed: encoded while the object is locked.
      void* p = nullptr;
      ZuErr err = obj->GetValueByKey(key, &type, &p, &len);
      if (err == ZU_ErrSuccess) {
        if (len == 0 || p == nullptr) {
          v->skip = true;
        } else {
          v->text = "base64:" + Base64(static_cast<const unsigned char*>(p), len);
        }
      }
      return err;
    }
    default:
      return ZU_ErrVersionNotSupport;  // arrays and keys without value
  }
}

// The tag and the value are taken under one lock: another thread may replace the key with a
// value of another type in between, and the value must land in the member of its own type.
ZuErr ReadValue(CommonObj* obj, const char* key, Value* v) {
  obj->Lock();
  ZuErr err = ReadValueNoLock(obj, key, v);
  obj->UnLock();
  return err;
}

}  // namespace

const char* CommonObj::GetConvertXml() {
  std::vector<std::string> keys;
  if (GetKeyList(&keys) != ZU_ErrSuccess || keys.empty()) return nullptr;
  HXML xml = zuXmlCreateXml();
  if (xml == nullptr) return nullptr;
  ZUZUNodePtr root = zuXmlCreateRootNode(xml, "root");
  ZuErr err = ZU_ErrSuccess;
  for (const std::string& key : keys) {
    Value v;
    err = ReadValue(this, key.c_str(), &v);
    if (err != ZU_ErrSuccess) break;
    if (v.skip) continue;
    ZUZUNodePtr node = zuXmlCreateNode(xml, key.c_str());
    if (node == nullptr) continue;
    switch (v.type) {
      case DC_TYPE_INT:
        zuXmlSetTextInt(xml, node, v.n);
        break;
      case DC_TYPE_BOOL:
        zuXmlSetTextInt(xml, node, v.b ? 1 : 0);
        break;
      case DC_TYPE_FLOAT:
        zuXmlSetTextDouble(xml, node, static_cast<double>(v.f));
        break;
      case DC_TYPE_TIME:
        zuXmlSetTextTime(xml, node, v.time);
        break;
      default:
        zuXmlSetTextString(xml, node, Literal(v.text).c_str());
        break;
    }
    zuXmlAppendNode(xml, root, node);
  }
  m_strXml.clear();
  if (err == ZU_ErrSuccess) {
    int len = zuXmlGetDocXmlLen(xml);
    if (len > 0) {
      std::vector<char> buf(static_cast<size_t>(len) + 1, '\0');
      if (zuXmlGetDocXml(xml, buf.data(), len + 1)) m_strXml.assign(buf.data());
    }
  }
  zuXmlDestroy(xml);
  return m_strXml.c_str();
}

const char* CommonObj::GetConvertJson() {
  std::vector<std::string> keys;
  if (GetKeyList(&keys) != ZU_ErrSuccess || keys.empty()) return nullptr;
  HJsonNode root = zuJsonNodeCreate();
  if (root == nullptr) return nullptr;
  HJsonDoc doc = zuJsonCreate();
  if (doc == nullptr) {
    zuJsonNodeDestory(root);
    return nullptr;
  }
  int err = ZU_ErrSuccess;
  bool any = false;
  for (const std::string& key : keys) {
    Value v;
    err = ReadValue(this, key.c_str(), &v);
    if (err != ZU_ErrSuccess) break;
    if (v.skip) continue;
    switch (v.type) {
      case DC_TYPE_INT:
        err = zuJsonNodeAddInt(root, key.c_str(), v.n);
        break;
      case DC_TYPE_BOOL:
        err = zuJsonNodeAddInt(root, key.c_str(), v.b ? 1 : 0);
        break;
      case DC_TYPE_FLOAT:
        err = zuJsonNodeAddDouble(root, key.c_str(), static_cast<double>(v.f));
        break;
      case DC_TYPE_TIME:
        err = zuJsonNodeAddSystime(root, key.c_str(), v.time);
        break;
      default:
        err = zuJsonNodeAddString(root, key.c_str(), v.text.c_str());
        break;
    }
    if (err != ZU_ErrSuccess) break;
    any = true;
  }
  m_strJson.clear();
  if (err == ZU_ErrSuccess) {
    if (!any) {
      m_strJson = "{}\n";  // every key held an empty buffer: still an object
    } else if (zuJsonGenerateJsonDoc(doc, root) == ZU_ErrSuccess) {
      int len = zuJsonGetDocLen(doc);
      if (len > 0) {
        std::vector<char> buf(static_cast<size_t>(len) + 1, '\0');
        if (zuJsonGetDoc(doc, buf.data(), len + 1) == ZU_ErrSuccess) m_strJson.assign(buf.data());
      }
    }
  }
  zuJsonNodeDestory(root);
  zuJsonDestory(doc);
  return m_strJson.c_str();
}

}  // namespace VIR_ORUROZIRO
