// Example central program on the message centre: listens on a port, answers every request
// with a "datafeedback" of the same id (an echo of a text, or the size of a large one) and
// "Alive" requests with a status feedback. Runs until it is ended (SIGTERM or SIGINT).
//
//   example_mc_central <port>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "raz/DozMC.h"
#include "raz/DozMsgModule.h"

namespace {

std::atomic<bool> g_stop(false);
HVMC g_centre = nullptr;

void OnSignal(int) { g_stop = true; }

void OnEvent(const char* ip, unsigned sock, unsigned long ev, void*) {
  printf("central: event %lu from %s (socket %u)\n", ev, ip, sock);
  fflush(stdout);
}

void OnMessage(const char* ip, unsigned sock, IDozMsg* msg, void*) {
  if (msg->GetMsgCategoray() != MSG_CATEGORY_REQUEST) return;
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(g_centre);
  IDozMsg* reply = nullptr;
  if (strcmp(msg->GetCommand(), "Alive") == 0) {
    FeedBackMsg fb;
    fb.lStatus = 1;
    f->CreateFromContent(&reply, msg->GetMsgId(), MSG_CATEGORY_STATUSFEEDBACK, "Alive",
                         "StatusFeedBackMsg", &fb, nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL);
  } else {
    void* content = nullptr;
    std::string text;
    if (msg->GetMsgType() == NETDATA_TYPE_CONFIG && f->GetMsgContent(msg, &content, nullptr, 0) == 1) {
      text = static_cast<const char*>(content);
    }
    if (text.size() > 1024) text = "received " + std::to_string(msg->GetBufLen()) + " bytes";
    printf("central: %s from %s: %.60s\n", msg->GetCommand(), ip, text.c_str());
    fflush(stdout);
    f->CreateFromContent(&reply, 16, msg->GetMsgId(), MSG_CATEGORY_DATAFEEDBACK,
                         msg->GetCommand(), nullptr, &text[0], nullptr, nullptr,
                         NETDATA_TYPE_CONFIG);
  }
  if (reply != nullptr) {
    Vmc_SendMsg(g_centre, sock, reply);
    f->DestoryMsg(&reply);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: example_mc_central <port>\n");
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  g_centre = Vmc_Create(OnMessage, OnEvent, nullptr, atol(argv[1]), nullptr);
  if (g_centre == nullptr) {
    fprintf(stderr, "central: cannot listen on port %s\n", argv[1]);
    return 1;
  }
  printf("central: ready on port %s\n", argv[1]);
  fflush(stdout);
  while (!g_stop) usleep(50 * 1000);
  Vmc_Destroy(g_centre);
  printf("central: ended\n");
  return 0;
}
