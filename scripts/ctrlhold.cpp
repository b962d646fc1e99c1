// ctrlhold - a Windows check of the library's interrupt hold, for
// scripts/wine-check: sends Ctrl-C to its own console while the hold is
// on, says "held" if it is still running a second later, then lets go,
// which must end it at once with the status of an interrupted program
// (0xC000013A), so "released" is never written. Needs a console.

#include <windows.h>

#include <cstdio>

#include "core.h"

int main() {
  holdsignals();
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
    fatal("no console to send Ctrl-C to\n");
  }
  Sleep(1000);
  putmsg("held\n");
  releasesignals();
  putmsg("released\n");
  return 0;
}
