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
#include <condition_variable>
#include <mutex>
#include <string>

#include "raz/DozMC.h"
#include "raz/DozMsgModule.h"

namespace {

std::atomic<bool> g_stop(false);

// The centre's handle for its callbacks. They may run before Vmc_Create returns (a peer can
// connect and send at once), so they wait here until main has stored it.
class CentreHandle {
 public:
  void Set(HVMC handle) {
    std::lock_guard<std::mutex> g(m_lock);
    m_handle = handle;
    m_set = true;
    m_ready.notify_all();
  }
  HVMC Get() {
    std::unique_lock<std::mutex> g(m_lock);
    m_ready.wait(g, [this] { return m_set; });
    return m_handle;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_ready;
  HVMC m_handle = nullptr;
  bool m_set = false;
};

CentreHandle g_centre;

void OnSignal(int) { g_stop = true; }

void OnEvent(const char* ip, unsigned sock, unsigned long ev, void*) {
  printf("central: event %lu from %s (socket %u)\n", ev, ip, sock);
  fflush(stdout);
}

void OnMessage(const char* ip, unsigned sock, IDozMsg* msg, void*) {
  if (msg->GetMsgCategoray() != MSG_CATEGORY_REQUEST) return;
  HVMC centre = g_centre.Get();
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(centre);
  if (f == nullptr) return;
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
    Vmc_SendMsg(centre, sock, reply);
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
  HVMC centre = Vmc_Create(OnMessage, OnEvent, nullptr, atol(argv[1]), nullptr);
  g_centre.Set(centre);
  if (centre == nullptr) {
    fprintf(stderr, "central: cannot listen on port %s\n", argv[1]);
    return 1;
  }
  printf("central: ready on port %s\n", argv[1]);
  fflush(stdout);
  while (!g_stop) usleep(50 * 1000);
  Vmc_Destroy(centre);
  printf("central: ended\n");
  return 0;
}
