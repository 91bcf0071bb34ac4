#ifndef ZU_TORVU_FILE_MONITOR_ZUINOTIFYWALK_H
#define ZU_TORVU_FILE_MONITOR_ZUINOTIFYWALK_H

// Walks the events of one inotify read without I/O. Layout of one event on every target:
//   offset 0  int32  wd
//   offset 4  uint32 mask
//   offset 8  uint32 cookie
//   offset 12 uint32 len    bytes of name that follow (NUL padded; 0 for IN_UNMOUNT, IN_IGNORED)
//   offset 16 char   name[len]

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace zumon {

const size_t kEventHead = 16;

struct InotifyEvent {
  int32_t wd;
  uint32_t mask;
  uint32_t cookie;
  std::string name;  // up to its first NUL within len
};

// Calls fn(event) for every whole event in buf[0, size); never reads past size. Answers the
// bytes of whole events (a torn tail is left).
template <typename Fn>
size_t WalkInotifyBuffer(const char* buf, size_t size, Fn&& fn) {
  size_t pos = 0;
  while (size - pos >= kEventHead) {
    InotifyEvent ev;
    uint32_t len;
    memcpy(&ev.wd, buf + pos, 4);
    memcpy(&ev.mask, buf + pos + 4, 4);
    memcpy(&ev.cookie, buf + pos + 8, 4);
    memcpy(&len, buf + pos + 12, 4);
    if (len > size - pos - kEventHead) break;
    const char* name = buf + pos + kEventHead;
    ev.name.assign(name, strnlen(name, len));
    pos += kEventHead + len;
    fn(ev);
  }
  return pos;
}

}  // namespace zumon

#endif
