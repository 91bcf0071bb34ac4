#include "NetWork/ConnIndex.h"

#include <mutex>
#include <set>

namespace {

// Never destroyed: an application may end its networks from an exit handler or a static
// destructor, after objects of this library would have been destroyed.
std::mutex& IndexMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
int g_nMaxConnIndex = 0;
std::set<int>& IndexesInUse() {
  static std::set<int>* used = new std::set<int>;
  return *used;
}

}  // namespace

int CNetWork_ConnIndex::GetNextConnIndex() {
  std::lock_guard<std::mutex> guard(IndexMutex());
  std::set<int>& used = IndexesInUse();
  if (static_cast<int>(used.size()) >= kLimit) return -1;
  for (;;) {
    int number = g_nMaxConnIndex;
    g_nMaxConnIndex = number + 1 >= kLimit ? 0 : number + 1;
    if (used.insert(number).second) return number;
  }
}

void CNetWork_ConnIndex::PutConnIndex(int number) {
  std::lock_guard<std::mutex> guard(IndexMutex());
  IndexesInUse().erase(number);
}
