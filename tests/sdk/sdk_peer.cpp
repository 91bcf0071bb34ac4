// The far end of the SDK exchange tests: a device program with one server network from the
// config.xml of the folder it is given. It answers:
//   TEST_Echo   synchronously, the request's object plus "peer_pid";
//   TEST_Size   synchronously, "size" and "sum" of the binary "blob";
//   TEST_Later  after 20 ms from another thread, a reply carrying the request's id;
//   TEST_Burst  with "count" notices TEST_Tick {"seq"} sent at once;
//   RAZ_VIR_Trans_GetServ  as a forwarding tool listing two services;
// and, for the tunnel tests, whose relay asks over a plain connection:
//   TEST_Events        "events": the virtual connections' notices, "ADD:h" and "DEL:h:r" (r: the
//                      result of a send to h from the notice), "hndls": VID_IDE_GetConnHndls,
//                      "info_<h>": each connection's record "type,port,src,dst,sock";
//   TEST_AskVirtual    sends to "handle": "sync" 1 a request TEST_Question {"q"} answered with
//                      {"result", "a"}, else a notice TEST_Note {"n"} answered with {"result"};
//   TEST_StartVirtual / TEST_EndVirtual  opens or ends a virtual server network on "port".
// It prints READY when its network is open and ends cleanly on SIGTERM.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "SdkPeerUtil.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

std::atomic<bool> g_stop(false);

void OnTerm(int) { g_stop = true; }

int IntOf(void* obj, const char* key, int fallback) {
  unsigned type = 0;
  unsigned len = 0;
  int v = 0;
  if (GetValueByKey(obj, key, &type, &v, &len) != ZU_ErrSuccess || type != DC_TYPE_INT) {
    return fallback;
  }
  return v;
}

void SetInt(HCommonObj obj, const char* key, int v) { AddKeyValue(obj, key, DC_TYPE_INT, &v, 1); }

void SetText(HCommonObj obj, const char* key, const std::string& text) {
  char* bytes = const_cast<char*>(text.c_str());
  AddKeyValue(obj, key, DC_TYPE_BINARY, &bytes, static_cast<unsigned>(text.size() + 1));
}

std::mutex g_eventsLock;
std::string g_events;

ZuErr OnConnNotice(const char* command, void* data, tagNetDataType type,
                   tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  if (conn.number < 65536) return ZU_ErrSuccess;  // virtual connections only
  std::string line;
  if (strcmp(command, RAZ_EVENT_COMMAND_ADDCONN) == 0) {
    line = "ADD:" + std::to_string(conn.number);
  } else {
    HCommonObj obj = nullptr;
    CreateCommonObj(&obj);
    ZuErr sent = VID_IDE_SendMsg(conn, "TEST_Bye", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                 MSG_CATEGORY_NOTICE);
    DestroyCommonObj(obj);
    line = "DEL:" + std::to_string(conn.number) + ":" + std::to_string(sent);
  }
  std::lock_guard<std::mutex> g(g_eventsLock);
  g_events += line + " ";
  return ZU_ErrSuccess;
}

void Answer(tagRAZConnHndl conn, tagNetTransferData transfer, const char* command,
            HCommonObj reply) {
  VID_IDE_SendMsgFeedBack(conn, command, transfer, NETDATA_TYPE_RAZ_PROTOCOL, reply,
                          MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
}

ZuErr OnEvents(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
               tagRAZConnHndl conn, void* user) {
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  {
    std::lock_guard<std::mutex> g(g_eventsLock);
    SetText(reply, "events", g_events);
  }
  tagRAZConnHndl* hndls = nullptr;
  int count = 0;
  std::string list;
  if (VID_IDE_GetConnHndls(&hndls, &count) == ZU_ErrSuccess) {
    for (int i = 0; i < count; ++i) {
      list += std::to_string(hndls[i].number) + " ";
      tagRAZConnInfo info;
      if (VID_IDE_GetConnInfo(hndls[i], &info) != ZU_ErrSuccess) continue;
      std::string key = "info_" + std::to_string(hndls[i].number);
      SetText(reply, key.c_str(),
              std::to_string(info.emType) + "," + std::to_string(info.nPort) + "," +
                  info.szSrcIp + "," + info.szDstIp + "," + std::to_string(info.sockConn));
    }
    VID_IDE_PutConnHndls(hndls);
  }
  SetText(reply, "hndls", list);
  Answer(conn, transfer, "TEST_EventsReply", reply);
  return ZU_ErrSuccess;
}

ZuErr OnAskVirtual(const char* command, void* data, tagNetDataType type,
                   tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  tagRAZConnHndl target = {IntOf(data, "handle", -1)};
  HCommonObj out = nullptr;
  CreateCommonObj(&out);
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  if (IntOf(data, "sync", 0) == 1) {
    SetInt(out, "q", 7);
    void* answer = nullptr;
    tagNetDataType answerType = NETDATA_TYPE_MAX;
    char answerCommand[32] = {0};
    ZuErr r = VID_IDE_SendSyncMsgEx(target, "TEST_Question", NETDATA_TYPE_RAZ_PROTOCOL, out,
                                    MSG_CATEGORY_REQUEST, answerCommand, &answer, &answerType, 5);
    SetInt(reply, "result", r);
    if (r == ZU_ErrSuccess) {
      SetInt(reply, "a", IntOf(answer, "a", -1));
      SetText(reply, "command", answerCommand);
      VID_IDE_ReleaseFeedBackNetData(answer, answerType);
    }
  } else {
    SetInt(out, "n", 1);
    SetInt(reply, "result", VID_IDE_SendMsg(target, "TEST_Note", NETDATA_TYPE_RAZ_PROTOCOL, out,
                                            MSG_CATEGORY_NOTICE));
  }
  // The caller's object comes back with exactly its own keys.
  const char** keys = GetKeyList(out);
  int n = 0;
  while (keys != nullptr && keys[n] != nullptr) ++n;
  ReleaseKeyList(out, keys);
  SetInt(reply, "keys_after", n);
  DestroyCommonObj(out);
  Answer(conn, transfer, "TEST_AskVirtualReply", reply);
  return ZU_ErrSuccess;
}

ZuErr OnVirtualNet(const char* command, void* data, tagNetDataType type,
                   tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  int port = IntOf(data, "port", 0);
  ZuErr r = strcmp(command, "TEST_StartVirtual") == 0
                ? VAZ_UVE_StartNetWorkEx("127.0.0.1", port, TYPE_SERVER, true, nullptr)
                : VAZ_UVE_EndNetWork("127.0.0.1", port, TYPE_SERVER);
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  SetInt(reply, "result", r);
  Answer(conn, transfer, "TEST_VirtualReply", reply);
  return ZU_ErrSuccess;
}

ZuErr OnEcho(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
             tagRAZConnHndl conn, void* user) {
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  if (data != nullptr && type != NETDATA_TYPE_CONFIG) CommomObjCopy(data, reply);
  SetInt(reply, "peer_pid", static_cast<int>(getpid()));
  VID_IDE_SendMsgFeedBack(conn, "TEST_EchoReply", transfer, NETDATA_TYPE_RAZ_PROTOCOL, reply,
                          MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return ZU_ErrSuccess;
}

ZuErr OnSize(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
             tagRAZConnHndl conn, void* user) {
  unsigned vtype = 0;
  unsigned len = 0;
  const unsigned char* blob = nullptr;
  unsigned sum = 0;
  if (GetValueByKey(data, "blob", &vtype, &blob, &len) != ZU_ErrSuccess) len = 0;
  for (unsigned i = 0; i < len; ++i) sum = (sum * 31u + blob[i]) & 0x7fffffffu;
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  SetInt(reply, "size", static_cast<int>(len));
  SetInt(reply, "sum", static_cast<int>(sum));
  VID_IDE_SendMsgFeedBack(conn, "TEST_SizeReply", transfer, NETDATA_TYPE_RAZ_PROTOCOL, reply,
                          MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return ZU_ErrSuccess;
}

ZuErr OnLater(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
              tagRAZConnHndl conn, void* user) {
  // The id and data are valid only during this call: keep copies for the later answer.
  std::string id = transfer.szMsgID != nullptr ? transfer.szMsgID : "";
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  if (data != nullptr) CommomObjCopy(data, reply);
  std::thread([id, reply, conn] {
    usleep(20000);
    tagNetTransferData t = {id.c_str()};
    VID_IDE_SendMsgFeedBack(conn, "TEST_LaterReply", t, NETDATA_TYPE_RAZ_PROTOCOL, reply,
                            MSG_CATEGORY_DATAFEEDBACK);
    DestroyCommonObj(reply);
  }).detach();
  return ZU_ErrSuccess;
}

ZuErr OnBurst(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
              tagRAZConnHndl conn, void* user) {
  int count = IntOf(data, "count", 0);
  HCommonObj tick = nullptr;
  CreateCommonObj(&tick);
  for (int i = 0; i < count; ++i) {
    SetInt(tick, "seq", i);
    VID_IDE_SendMsg(conn, "TEST_Tick", NETDATA_TYPE_RAZ_PROTOCOL, tick, MSG_CATEGORY_NOTICE);
  }
  DestroyCommonObj(tick);
  return ZU_ErrSuccess;
}

// Answers as a forwarding tool listing the services it reaches: two complete entries, then
// an index with a port but no service type, where the list ends.
ZuErr OnGetServ(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
                tagRAZConnHndl conn, void* user) {
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  const char* types[] = {"video", "a-service-type-longer-than-thirty-nine-characters"};
  for (int i = 0; i < 3; ++i) {
    std::string port = "Port_" + std::to_string(i);
    SetInt(reply, port.c_str(), 9001 + i);
    if (i < 2) {
      std::string key = "ServType_" + std::to_string(i);
      char* text = const_cast<char*>(types[i]);
      AddKeyValue(reply, key.c_str(), DC_TYPE_BINARY, &text,
                  static_cast<unsigned>(strlen(types[i]) + 1));
    }
  }
  VID_IDE_SendMsgFeedBack(conn, "RAZ_VIR_Trans_GetServ", transfer, NETDATA_TYPE_RAZ_PROTOCOL,
                          reply, MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return ZU_ErrSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || chdir(argv[1]) != 0) {
    fprintf(stderr, "usage: sdk_peer <folder with config.xml>\n");
    return 2;
  }
  signal(SIGTERM, OnTerm);
  signal(SIGPIPE, SIG_IGN);
  VAZ_UVE_Init(0, 0, nullptr);
  VID_IDE_RegisterCommandCB("TEST_Echo", OnEcho, nullptr);
  VID_IDE_RegisterCommandCB("TEST_Size", OnSize, nullptr);
  VID_IDE_RegisterCommandCB("TEST_Later", OnLater, nullptr);
  VID_IDE_RegisterCommandCB("TEST_Burst", OnBurst, nullptr);
  VID_IDE_RegisterCommandCB("RAZ_VIR_Trans_GetServ", OnGetServ, nullptr);
  VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_ADDCONN, OnConnNotice, nullptr);
  VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_DELCONN, OnConnNotice, nullptr);
  VID_IDE_RegisterCommandCB("TEST_Events", OnEvents, nullptr);
  VID_IDE_RegisterCommandCB("TEST_AskVirtual", OnAskVirtual, nullptr);
  VID_IDE_RegisterCommandCB("TEST_StartVirtual", OnVirtualNet, nullptr);
  VID_IDE_RegisterCommandCB("TEST_EndVirtual", OnVirtualNet, nullptr);
  return sdktest::ServeUntilStopped("sdk_peer", g_stop);
}
