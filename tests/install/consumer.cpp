// Uses the installed family as an application would: prints the library version, builds a common
// object and a protocol message around it, parses the message back and reads the value again,
// then makes a PostgreSQL connection object, which loads the backend plug-in (no server is
// needed: the connection is never opened), and prints the file the backend was loaded from.
#include <database/IVdoManager.h>
#include <database/ZuMultiPlateVdo.h>
#include <os/ZuOs.h>
#include <raz/RazNetMsg.h>
#include <types/CommonObj.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

static_assert(static_cast<char>(-1) > 0, "the family's ABI wants -funsigned-char");
static_assert(sizeof(off_t) == 8, "the family's ABI wants a 64-bit off_t");

int main() {
  char version[32] = {0};
  GetVersion(version, sizeof(version));
  std::printf("version %s\n", version);

  HCommonObj obj = nullptr;
  int value = 42;
  if (CreateCommonObj(&obj) != 0 || AddKeyValue(obj, "answer", DC_TYPE_INT, &value, 1) != 0) {
    std::printf("common object failed\n");
    return 1;
  }
  INetMsgFactory* factory = RAZ_CreateNetMsgFactory();
  RAZ_INetMsg* msg = nullptr;
  if (factory->CreateFromContent(&msg, "ID-1", MSG_CATEGORY_REQUEST, "CONSUMER_Ask", nullptr, obj,
                                 "", nullptr, NETDATA_TYPE_RAZ_PROTOCOL) != 1) {
    std::printf("message failed\n");
    return 1;
  }
  RAZ_INetMsg* back = nullptr;
  void* content = nullptr;
  if (factory->CreateFromStream(&back, msg->GetBuf(), msg->GetBufLen()) != 1 ||
      back->GetMsgContent(&content) != 1 || content == nullptr) {
    std::printf("parse failed\n");
    return 1;
  }
  unsigned type = 0;
  int read = 0;
  unsigned len = sizeof(read);
  if (GetValueByKey(static_cast<HCommonObj>(content), "answer", &type, &read, &len) != 0 ||
      read != 42) {
    std::printf("value failed\n");
    return 1;
  }
  std::printf("message %s %s answer=%d\n", back->GetCommand(), back->GetMsgId(), read);
  factory->DestoryMsg(&back);
  factory->DestoryMsg(&msg);
  RAZ_DestoryNetMsgFactory(factory);
  DestroyCommonObj(obj);

  IVdoManager* manager = CreateVdoManager();
  if (manager == nullptr) {
    std::printf("database manager failed\n");
    return 1;
  }
  DestoryVdoManager(manager);

  HVDOCon con = VdoCreateConnection(VdoDbPostgres);
  if (con == nullptr) {
    std::printf("database backend not loaded\n");
    return 1;
  }
  std::ifstream maps("/proc/self/maps");
  std::string line, backend;
  while (backend.empty() && std::getline(maps, line)) {
    std::string::size_type at = line.find('/');
    if (at != std::string::npos && line.find("/libpesgar", at) != std::string::npos) {
      backend = line.substr(at);
    }
  }
  std::printf("backend %s\n", backend.c_str());
  VdoDestoryConnection(con, VdoDbPostgres);
  std::printf("ok\n");
  return 0;
}
