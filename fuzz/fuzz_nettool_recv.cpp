// File-transfer receiving handlers: a sequence of open requests and data messages, each
// content a common object's binary form, from one of two connections. Whatever arrives,
// nothing may be written outside the save folder, and the folders above it keep only their
// one entry.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "VID_IDE_Tool/NetTool/NetTool.h"
#include "VID_IDE_Tool/NetTool/NetToolObj.h"

namespace {

namespace fs = std::filesystem;
using namespace VID_IDE_SDK_TOOL;

std::string g_top;
std::string g_save;

ZuErr OnSetPath(tagRAZConnHndl, HCommonObj, char* path, int, void*) {
  snprintf(path, 256, "%s", g_save.c_str());
  return ZU_ErrYes;
}

NetTool* Tool() {
  static NetTool* tool = [] {
    // Outside the working directory, which holds the corpus.
    g_top = (fs::temp_directory_path() / ("fz_nettool_" + std::to_string(getpid()))).string();
    atexit([] {
      std::error_code ec;
      fs::remove_all(g_top, ec);
    });
    g_save = g_top + "/a/save";
    fs::create_directories(g_save);
    NetTool* t = new NetTool(nullptr);
    t->RegisterRecvSetPath(OnSetPath, nullptr);
    return t;
  }();
  return tool;
}

bool OnlyEntry(const std::string& dir, const std::string& name) {
  int n = 0;
  bool found = false;
  for (auto& e : fs::directory_iterator(dir)) {
    ++n;
    found = found || e.path().filename() == name;
  }
  return n == 1 && found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NetTool* tool = Tool();
  static int runs = 0;
  if (++runs % 500 == 0) {
    fs::remove_all(g_save);
    fs::create_directories(g_save);
  }
  int lastMark = -1;
  size_t pos = 0;
  while (pos + 4 <= size) {
    uint8_t kind = data[pos];
    tagRAZConnHndl conn = {data[pos + 1] & 1};
    size_t len = static_cast<size_t>(data[pos + 2]) | (static_cast<size_t>(data[pos + 3]) << 8);
    pos += 4;
    if (len > size - pos) len = size - pos;
    ObjPtr obj = NewObj();
    if (BinaryToCommonObj(obj.get(), reinterpret_cast<const char*>(data + pos),
                          static_cast<int>(len)) != ZU_ErrSuccess) {
      obj = NewObj();
    }
    pos += len;
    if (kind & 1) {
      ObjPtr reply = NewObj();
      if (tool->DealUpLoad(conn, obj.get(), reply.get()) == ZU_ErrSuccess) {
        ObjInt(reply.get(), "FILE_DATA_MARK_ID", &lastMark);
      }
    } else {
      if ((kind & 2) && lastMark >= 0) ObjSetInt(obj.get(), "MARK_ID", lastMark);
      tool->DealRecvData(conn, obj.get());
    }
  }
  tool->CheckRecv();
  if (!OnlyEntry(g_top, "a") || !OnlyEntry(g_top + "/a", "save")) abort();
  return 0;
}
