#pragma once

// The line that tgain and tblend write on standard error after a run in
// which samples passed full scale and wrapped, spelt out apart from the
// programs, header-only so that the fuzz target can use it too.

#include <cstdint>
#include <string>

namespace tt {

// What each program says avoids a wrap.
inline std::string wrapremedy(const std::string& prog) {
  return prog == "tgain" ? "a smaller factor avoids it"
                         : "turning the sources down with tgain first "
                           "avoids it";
}

// The line for count samples wrapped in what (a file's name); none for 0.
inline std::string wrapnote(const std::string& prog, std::uint64_t count,
                            const std::string& what) {
  if (count == 0) {
    return "";
  }
  return prog + ": " + std::to_string(count) +
         (count == 1 ? " sample in " : " samples in ") + what +
         " passed full scale and wrapped; " + wrapremedy(prog) + "\n";
}

// Whether err is one or more such lines of tgain or tblend, each with a
// count above 0, whatever the counts and names.
inline bool onlywrapnotes(const std::string& err) {
  if (err.empty()) {
    return false;
  }
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos) {
      return false;
    }
    const std::string line = err.substr(at, end + 1 - at);
    at = end + 1;
    bool good = false;
    for (const std::string prog : {"tgain", "tblend"}) {
      const std::string lead = prog + ": ";
      const std::string tail =
          " passed full scale and wrapped; " + wrapremedy(prog) + "\n";
      if (line.compare(0, lead.size(), lead) != 0 ||
          line.size() < tail.size() ||
          line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        continue;
      }
      std::size_t i = lead.size();
      const std::size_t digits = i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        ++i;
      }
      const std::string count = line.substr(digits, i - digits);
      const std::string word = count == "1" ? " sample in " : " samples in ";
      good = !count.empty() && count[0] != '0' &&
             line.compare(i, word.size(), word) == 0 &&
             i + word.size() < line.size() - tail.size();
    }
    if (!good) {
      return false;
    }
  }
  return true;
}

}  // namespace tt
