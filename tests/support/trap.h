#pragma once

// Runs a program with some of its system calls held for the test to
// decide, through a seccomp filter that hands them to the test before the
// kernel runs them (a user notification). The program waits in the call
// until the test answers, so a test can act at an exact point of a run,
// such as its first write to a file, whatever the machine's load; and it
// can fail a call that nothing on disk makes fail at will, such as close.
// Linux on x86-64 and aarch64 only; elsewhere nothing is trapped.

#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace tt {

// A held call: the process, the call's number (__NR_...) and the file its
// first argument, a descriptor, names ("" when it names none).
struct Call {
  int pid;
  long nr;
  std::string path;
};

struct Trapped {
  Run run;
  bool trapped;  // false: the system refused the filter; nothing ran
};

// Runs argv as run does, with every call in calls whose first argument is a
// descriptor above 2 held until answer returns: 0 lets the call go ahead,
// a negative errno makes it fail with that error. answer runs on another
// thread of the test, one call at a time, in the order the calls come.
Trapped runtrapped(const std::vector<std::string>& argv,
                   const std::vector<long>& calls,
                   const std::function<int(const Call&)>& answer);

}  // namespace tt
