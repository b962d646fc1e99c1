#pragma once

// Runs the suite's programs as a user who has no power over the test's
// files, so that permissions bind them even when the tests run as root
// (CI does): root runs them as nobody (65534), any other user as itself,
// whom permissions bind already.
//
// That user may not reach the build folder nor the temporary folder: a
// clone in a home or mktemp folder (mode 0700), or TMPDIR inside one, is
// closed to it. So the programs run from copies, and the test keeps its
// files in dir(), both under the first of the temporary folder, /tmp,
// /var/tmp and /dev/shm from which the user can reach and run them.
//
//   tt::OtherUser as;
//   if (!as.unable().empty()) {
//     GTEST_SKIP() << as.unable();  // with CI set, a failure with the reason
//   }
//   const std::string p = as.dir().put("dst.wav", old);
//   as.own(p, fs::perms::owner_read | fs::perms::owner_write);
//   const tt::Run r = as.run({THUSH, "0:1", p});

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace tt {

class OtherUser {
 public:
  OtherUser();
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // "" when the programs can run as the user; otherwise why they cannot,
  // for the test to skip with before it does anything else.
  const std::string& unable() const { return unable_; }

  // The test's own folder, which the user can reach and write to.
  const TempDir& dir() const { return *dir_; }

  // Makes path the user's (when root runs the tests) with the permissions
  // p.
  void own(const std::string& path, std::filesystem::perms p) const;

  // As tt::run, with the child becoming the user; how.inchild, if any, runs
  // after that. A program of the build (THUSH and the others) runs from its
  // copy; any other program as it is.
  Run run(const std::vector<std::string>& argv, How how = {});

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TempDir> bin_;  // the copies of the programs
  std::string unable_;
};

}  // namespace tt
