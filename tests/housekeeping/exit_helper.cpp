// Starts the process-wide cleaner on a folder with many expired leaves and returns from main
// while its pass is deleting and logging; the library's exit must end the pass first.
// Usage: exit_helper <folder with rec/ prepared> ; exit status 0 when the exit was clean.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file/ZuFileDel.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  zuFileDelInit(1, false);
  zuFileDelInitLogFileInfo((dir + "/log").c_str(), "clean");
  zuFileDelAddPath((dir + "/rec").c_str(), 0, 0);
  zuFileDelStart();
  // Wait until the pass has logged its first deletion.
  struct stat st;
  for (int i = 0; i < 1000; ++i) {
    if (stat((dir + "/log/clean.log").c_str(), &st) == 0 && st.st_size > 0) break;
    usleep(10000);
  }
  return 0;
}
