// Raw Ethernet and UDP helper against the plain socket calls they wrap. The program moves
// itself into a network namespace of its own (root needed) holding a veth pair
// eth0 <-> rbpeer0 with 198.51.100.1/24; nothing reaches the host's network.
//   Ethernet/ours  zuEthernetSendData of 100-byte frames    Ethernet/base  sendto on AF_PACKET
//   UdpSend/ours   zuUdpSendTo of 64-byte datagrams         UdpSend/base   sendto
//   UdpRecv/ours   datagrams through the listener callback  UdpRecv/base   recvfrom loop
// The listener pauses 2 ms after each datagram, so its rate stays near 500 a second.

#include <arpa/inet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "network/ZuEthernet.h"
#include "network/ZuUdp.h"

namespace {

// Measures sending raw Ethernet frames, sending UDP datagrams and receiving UDP datagrams, through
// the helper library and through bare socket calls. main builds the private network first, because
// the benchmarks look up eth0 by name and send to 127.0.0.1. The two receive benchmarks run Flood
// on a second thread and count what arrives, so their rates come from arrivals rather than from
// sends. The UDP benchmarks use ports 41001 to 41004, one apiece, so a late datagram from one
// cannot be counted by another.
bool g_ready = false;

void Ethernet_ours(benchmark::State& state) {
  HETHERNET h = zuEthernetCreate(0x88b5, nullptr);
  if (h == nullptr) {
    state.SkipWithError("no endpoint");
    return;
  }
  // One frame per call, as the baseline: only the card eth0 (the peer is active too).
  const unsigned char* mac = nullptr;
  // The cast reaches the handle's card table; mac is taken from the entry named eth0 and used
  // before the handle is destroyed.
  ENetHandle* e = static_cast<ENetHandle*>(h);
  for (int i = 0; i < e->cardsCount; ++i) {
    if (strcmp(e->netCards[i].cardname, "eth0") == 0) mac = e->netCards[i].mac;
  }
  char data[100] = {0};
  for (auto _ : state) benchmark::DoNotOptimize(zuEthernetSendData(h, mac, nullptr, data, 100, nullptr));
  state.SetItemsProcessed(state.iterations());
  zuEthernetDestory(&h);
}

void Ethernet_base(benchmark::State& state) {
  int s = socket(AF_PACKET, SOCK_RAW, htons(0x88b5));
  sockaddr_ll to;
  memset(&to, 0, sizeof(to));
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(0x88b5);
  to.sll_ifindex = static_cast<int>(if_nametoindex("eth0"));
  to.sll_halen = 6;
  memset(to.sll_addr, 0xff, 6);
  // 14 bytes of Ethernet header plus 100 of payload make 114, matching the helper's 100-byte data.
  // Bytes 0-5 are the broadcast destination and bytes 12-13 the type 0x88b5 in network order; the
  // source address stays zero.
  unsigned char frame[114] = {0};
  memset(frame, 0xff, 6);
  frame[12] = 0x88;
  frame[13] = 0xb5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sendto(s, frame, sizeof(frame), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  }
  state.SetItemsProcessed(state.iterations());
  close(s);
}

// Returns a UDP socket bound to loopback, which the caller closes. The send benchmarks never read
// from it: once its buffer is full the kernel drops datagrams, and the sends go on.
int Receiver(int port) {
  int r = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bind(r, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  return r;
}

void UdpSend_ours(benchmark::State& state) {
  int r = Receiver(41001);
  HZUUDP u = zuUdpInit(nullptr, nullptr);
  char data[64] = {0};
  for (auto _ : state) benchmark::DoNotOptimize(zuUdpSendTo(u, data, 64, "127.0.0.1", 41001));
  state.SetItemsProcessed(state.iterations());
  zuUdpUninit(u);
  close(r);
}

void UdpSend_base(benchmark::State& state) {
  int r = Receiver(41002);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  char data[64] = {0};
  for (auto _ : state) {
    // The address is rebuilt and parsed for each datagram because zuUdpSendTo also takes its
    // address as text on each call.
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(41002);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    benchmark::DoNotOptimize(sendto(s, data, 64, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  }
  state.SetItemsProcessed(state.iterations());
  close(s);
  close(r);
}

std::atomic<long> g_arrived(0);
void OnDatagram(HZUUDP, char*, unsigned int, const char*, unsigned int, void*) { ++g_arrived; }

// One iteration: 200 datagrams offered while receiving; items = datagrams that arrived.
void Flood(int port, std::atomic<bool>& stop) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char data[64] = {0};
  while (!stop) {
    sendto(s, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // At most 20,000 datagrams a second, about 40 for each 2 ms pause of the listener, so the
    // receiver is the bottleneck.
    usleep(50);
  }
  close(s);
}

void UdpRecv_ours(benchmark::State& state) {
  HZUUDP u = zuUdpInit(OnDatagram, nullptr);
  zuUdpBeginListen(u, 41003);
  usleep(50000);
  std::atomic<bool> stop(false);
  std::thread flood(Flood, 41003, std::ref(stop));
  g_arrived = 0;
  for (auto _ : state) {
    // Waits for 20 more arrivals: with 35 counted, the target is 55.
    long target = g_arrived + 20;
    while (g_arrived < target) usleep(100);
  }
  state.SetItemsProcessed(g_arrived);
  // Flood holds a reference to the local flag, so it must be stopped and joined before this
  // function returns.
  stop = true;
  flood.join();
  zuUdpUninit(u);
}

void UdpRecv_base(benchmark::State& state) {
  int r = Receiver(41004);
  std::atomic<bool> stop(false);
  std::thread flood(Flood, 41004, std::ref(stop));
  char buf[512];
  long arrived = 0;
  for (auto _ : state) {
    // recvfrom blocks, so the flood has to keep running until the measuring loop is over.
    for (int i = 0; i < 20; ++i) {
      if (recvfrom(r, buf, sizeof(buf), 0, nullptr, nullptr) > 0) ++arrived;
    }
  }
  state.SetItemsProcessed(arrived);
  stop = true;
  flood.join();
  close(r);
}

}  // namespace

BENCHMARK(Ethernet_ours)->Name("Ethernet/ours");
BENCHMARK(Ethernet_base)->Name("Ethernet/base");
BENCHMARK(UdpSend_ours)->Name("UdpSend/ours");
BENCHMARK(UdpSend_base)->Name("UdpSend/base");
// Twenty iterations of 20 datagrams are 400 arrivals, about 0.8 s at the listener's pace.
BENCHMARK(UdpRecv_ours)->Name("UdpRecv/ours")->Iterations(20);
BENCHMARK(UdpRecv_base)->Name("UdpRecv/base")->Iterations(20);

int main(int argc, char** argv) {
  // unshare moves just the calling thread, so it runs before any other thread starts; later
  // threads and the commands run by system() inherit the namespace.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "rawnet_bench: needs root and a network namespace of its own; skipped\n");
    return 0;
  }
  const char* setup[] = {"ip link set lo up", "ip link add eth0 type veth peer name rbpeer0",
                         "ip link set eth0 up", "ip link set rbpeer0 up",
                         "ip addr add 198.51.100.1/24 dev eth0",
                         "ping -c 1 -W 1 198.51.100.2 >/dev/null 2>&1"};
  // A new namespace starts with loopback down, hence the first command. Any failure ends the
  // program quietly with 0, except that of ping, whose target address is not assigned here.
  for (const char* c : setup) {
    if (system(c) != 0 && strncmp(c, "ping", 4) != 0) return 0;
  }
  g_ready = true;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
