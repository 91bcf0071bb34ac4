// The "./KNetconfig" reader on arbitrary file contents, with small and large value buffers.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../src/Torvu/network/knet_linux/KNetLog.h"

// Stores the input in a file and looks up each pairing of four sections and four keys, as text at
// four capacities and as an integer. A broken expectation traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps parallel fuzzing processes from overwriting each other's file.
  static std::string path = "/tmp/fuzz_knetconfig." + std::to_string(getpid());
  FILE* fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  static const char* const sections[] = {"Config1", "S", "", "a b"};
  static const char* const keys[] = {"IsSaveSendData", "K", "", "="};
  for (const char* sec : sections) {
    for (const char* key : keys) {
      for (size_t cap : {1u, 8u, 16u, 200u}) {
        char out[200];
        // The fill marks untouched bytes: with cap 8, out[8] must still be 0x5a. At cap 200 no
        // byte follows, so that check is skipped.
        memset(out, 0x5a, sizeof(out));
        int r = GetConfigStringValue(path.c_str(), sec, key, out, cap);
        if (r == 0 && strnlen(out, cap) >= cap) __builtin_trap();
        if (r != 0 && r != 3 && r != 4) __builtin_trap();
        if (cap < sizeof(out) && static_cast<unsigned char>(out[cap]) != 0x5a) __builtin_trap();
      }
      int v = 12345;
      int r = GetConfigIntValue(path.c_str(), sec, key, &v);
      if (r != 0 && v != 12345) __builtin_trap();
    }
  }
  return 0;
}
