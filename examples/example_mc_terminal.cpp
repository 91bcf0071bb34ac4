// Example terminal program on the terminal interface: connects to a central program, sends a
// few synchronous version-16 requests and prints each reply with its round-trip time, then
// sends one message above 4 MiB, which special-net mode cuts into acknowledged pieces.
//
//   example_mc_terminal <central ip> <port> [requests]

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "raz/DozTI.h"

namespace {

class App : public ITIUserApp {
 public:
  int TIU_IsAppReady() override { return 1; }
  void TIU_OnRecvMsg(IDozMsg* msg, const char* ip, unsigned, HVASTI) override {
    printf("terminal: message %s from %s\n", msg->GetCommand(), ip);
  }
  void TIU_OnTIEvent(unsigned long ev, const char* ip, unsigned sock, HVASTI) override {
    printf("terminal: event %lu (%s, socket %u)\n", ev, ip ? ip : "", sock);
  }
  void TIU_OnAutoTransAsk(const char*, const char*, const char*, int, int&, unsigned&) override {}
};

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Sends one text request and waits for its reply: the reply's text, or false.
bool Ask(HVASTI ti, const char* command, std::string text, std::string* answer, double* ms) {
  IDozMsgFactory* f = DozTI_GetIDozMsgFactory(ti);
  char id[64];
  f->CreateMsgID(id);
  IDozMsg* req = nullptr;
  if (f->CreateFromContent(&req, 16, id, MSG_CATEGORY_REQUEST, command, nullptr, &text[0],
                           "terminal", "central", NETDATA_TYPE_CONFIG) != 1) {
    return false;
  }
  IDozMsg* reply = nullptr;
  const double start = NowMs();
  const int ok = DozTI_SendSyncMsg(ti, req, &reply);
  *ms = NowMs() - start;
  bool good = ok == 1 && reply != nullptr && strcmp(reply->GetMsgId(), id) == 0;
  void* content = nullptr;
  if (good && f->GetMsgContent(reply, &content, nullptr, 0) == 1) {
    *answer = static_cast<const char*>(content);
  }
  if (reply != nullptr) f->Release(reply);
  f->DestoryMsg(&req);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: example_mc_terminal <central ip> <port> [requests]\n");
    return 2;
  }
  const int requests = argc > 3 ? atoi(argv[3]) : 5;
  App app;
  HVASTI ti = DozTI_Create(0, &app);
  DozTI_SetNetConfig(ti, 30, 64 * 1024, 1);  // special-net mode: large messages go as pieces
  if (DozTI_ConnectServerSync(ti, argv[1], static_cast<unsigned short>(atoi(argv[2]))) != 1) {
    fprintf(stderr, "terminal: cannot connect to %s:%s\n", argv[1], argv[2]);
    DozTI_Destroy(ti);
    return 1;
  }
  int failures = 0;
  for (int i = 0; i < requests; ++i) {
    std::string answer;
    double ms = 0;
    const std::string text = "request " + std::to_string(i);
    if (Ask(ti, "EXAMPLE_Echo", text, &answer, &ms) && answer == text) {
      printf("terminal: reply \"%s\" in %.2f ms\n", answer.c_str(), ms);
    } else {
      printf("terminal: request %d got no reply\n", i);
      ++failures;
    }
  }
  std::string answer;
  double ms = 0;
  if (Ask(ti, "EXAMPLE_Big", std::string(5 * 1024 * 1024, 'b'), &answer, &ms)) {
    printf("terminal: large message: \"%s\" in %.2f ms\n", answer.c_str(), ms);
  } else {
    printf("terminal: the large message got no reply\n");
    ++failures;
  }
  DozTI_Destroy(ti);
  printf("terminal: %s\n", failures ? "failed" : "done");
  return failures ? 1 : 0;
}
