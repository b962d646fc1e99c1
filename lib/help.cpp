#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "core.h"

// Apart from the rest of args.cpp, whose number parsing needs the C++
// runtime library: tshow takes no numbers, and loading that library would
// double the time of its whole run.
void helparg(int argc, char** argv, const char* version, const char* help) {
  if (argc != 2) {
    return;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    putmsg(help);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    putmsg(version);
  } else {
    return;
  }
  // Asked-for text that never arrived (a full disk, a closed pipe) is no
  // success.
  std::exit(std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : -1);
}
