// libFuzzer target over the cue-sheet reader and tsplit's plan: any bytes
// give a refusal that names the sheet and a line, or a plan whose pieces
// tile the stream and whose names all stay inside the output folder and
// differ. Nothing is opened or written: the files' lengths come from the
// input, so every rule that needs them is reached too.
//
// Input layout (every part may be cut short; missing parts are empty):
//   byte 0   bits 0-1 gap mode (append, prepend, split; 3 is append);
//            bit 2 the sheet is read as CP1252 when it is not UTF-8;
//            bits 3-5 the template, one of templates below, or for 7 the
//            first line of the rest
//   byte 1   the bytes each file holds past its last position, in frames;
//            with bit 7 set, 4 bytes fewer than that position instead
//   then     the sheet

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cue.h"
#include "tsplit/transform.h"

namespace {

// Ends the run as a finding: libFuzzer saves the input.
void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool refusal(const std::string& why) {
  // "f.cue:LINE: what", LINE a positive number.
  const std::string head = "f.cue:";
  if (why.compare(0, head.size(), head) != 0) {
    return false;
  }
  std::size_t i = head.size();
  const std::size_t digits = i;
  while (i < why.size() && why[i] >= '0' && why[i] <= '9') {
    ++i;
  }
  return i > digits && why[digits] != '0' && why.compare(i, 2, ": ") == 0 &&
         why.size() > i + 2 && why.find('\n') == std::string::npos;
}

constexpr const char* templates[] = {
    "%n.wav", "%t", "%p/%a - %n %t.wav", "%n%%%t", "%t.%p", "x/%n", "%a%a"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::uint8_t flags = in.empty() ? 0 : data[0];
  const std::uint8_t more = size < 2 ? 0 : data[1];
  in.remove_prefix(in.size() < 2 ? in.size() : 2);
  const gapmode mode = (flags & 3) == 1   ? gapmode::prepend
                       : (flags & 3) == 2 ? gapmode::split
                                          : gapmode::append;
  std::string tmpl;
  if (const unsigned pick = (flags >> 3) & 7; pick < 7) {
    tmpl = templates[pick];
  } else {
    const std::size_t nl = in.find('\n');
    tmpl = std::string(in.substr(0, nl));
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  }

  cuesheet s;
  std::string why;
  if (!cueparse(in, "f.cue", (flags & 4) != 0 ? "CP1252" : nullptr, &s,
                &why)) {
    require(refusal(why));
    return 0;
  }
  require(!s.files.empty() && !s.tracks.empty());
  std::vector<std::uint64_t> lens(s.files.size(), 0);
  for (const cuetrack& t : s.tracks) {
    for (const cueindex& x : t.indexes) {
      lens[x.file] = x.offset > lens[x.file] ? x.offset : lens[x.file];
    }
  }
  for (std::uint64_t& n : lens) {
    n = (more & 0x80) != 0 ? (n >= 4 ? n - 4 : 0) : n + 4u * more;
  }
  if (!cueplace(&s, lens.data(), &why)) {
    require(refusal(why));
    return 0;
  }
  for (std::size_t k = 0; k < s.tracks.size(); ++k) {
    const cuetrack& t = s.tracks[k];
    require(t.gap <= t.start && t.start <= s.end);
    require(k == 0 || s.tracks[k - 1].start <= t.gap);
  }

  std::vector<piece> pieces = plan(s, mode);
  std::uint64_t at = 0;
  for (const piece& p : pieces) {
    require(p.from == at && p.len <= s.end - at);
    at += p.len;
  }
  require(at == s.end);

  if (!badtemplate(tmpl).empty()) {
    return 0;
  }
  if (!namepieces(s, tmpl, &pieces, &why)) {
    require(!why.empty());
    return 0;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& name = pieces[i].name;
    // Inside the folder: not absolute, and no part empty, "." or "..".
    require(!name.empty() && name.front() != '/');
    std::size_t from = 0;
    for (;;) {
      const std::size_t cut = name.find('/', from);
      const std::string part = name.substr(from, cut - from);
      require(!part.empty() && part != "." && part != "..");
      if (cut == std::string::npos) {
        break;
      }
      from = cut + 1;
    }
    for (std::size_t j = 0; j < i; ++j) {
      require(pieces[j].name != name);
    }
  }
  return 0;
}
