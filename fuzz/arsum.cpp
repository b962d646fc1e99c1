// libFuzzer target over the AccurateRip answer-file reader: any bytes are
// read as the answer for a disc whose identity and sums come from the
// input, and the reader must stay inside them and keep its promises: an
// answer is refused as empty exactly when it has no bytes, and accepted
// only when it is whole entries for the disc, each of whose matches it
// counts.
//
// Input layout (every part may be cut short; missing parts are empty):
//   byte 0   the disc's track count, 1 + byte 0 modulo 99
//   byte 1   bit 0: the disc's identity is the first entry's head, so that
//            the entries are read through; else 13 fixed bytes
//   then     the answer file

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core.h"
#include "disc.h"

namespace {

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

std::uint32_t le32(const unsigned char* p) { return le2int(p, 0, 4); }

constexpr std::size_t head = 13;
constexpr std::size_t entry = 9;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data,
                                      std::size_t size) {
  const int tracks = 1 + (size > 0 ? data[0] : 0) % 99;
  const bool ownhead = size > 1 && (data[1] & 1) != 0;
  const std::size_t skip = size < 2 ? size : 2;
  // The answer in a block of its own size, so that a read past its end is
  // caught.
  std::vector<unsigned char> file(data + skip, data + size);
  arid id{tracks, 0x1003, 0x2bbe, 0x08002802};
  if (ownhead && file.size() >= head) {
    id = arid{tracks, le32(&file[1]), le32(&file[5]), le32(&file[9])};
  }
  // Each track's sums: the first entry's sums where there are some, so
  // that matches are found.
  std::vector<std::uint32_t> v1(static_cast<std::size_t>(tracks));
  std::vector<std::uint32_t> v2(static_cast<std::size_t>(tracks));
  for (std::size_t k = 0; k < v1.size(); ++k) {
    const std::size_t at = head + k * entry + 1;
    v1[k] = at + 4 <= file.size() ? le32(&file[at]) : 0;
    v2[k] = ~v1[k];
  }
  std::vector<armatch> match(v1.size());
  const arread r = archeck(file.data(), file.size(), id, v1.data(), v2.data(),
                           match.data());
  require((r == arread::empty) == file.empty());
  const std::size_t whole = head + v1.size() * entry;
  if (r == arread::ok) {
    require(file.size() % whole == 0);
    // Each entry head names the disc; each match adds its confidence.
    std::vector<armatch> want(v1.size());
    for (std::size_t at = 0; at < file.size(); at += whole) {
      require(file[at] == tracks && le32(&file[at + 1]) == id.id1 &&
              le32(&file[at + 5]) == id.id2 && le32(&file[at + 9]) == id.cddb);
      for (std::size_t k = 0; k < v1.size(); ++k) {
        const unsigned char* e = &file[at + head + k * entry];
        want[k].v1 += e[0] != 0 && le32(e + 1) == v1[k] ? e[0] : 0;
        want[k].v2 += e[0] != 0 && le32(e + 1) == v2[k] ? e[0] : 0;
      }
    }
    for (std::size_t k = 0; k < v1.size(); ++k) {
      require(match[k].v1 == want[k].v1 && match[k].v2 == want[k].v2);
    }
  } else if (r == arread::truncated) {
    require(file.size() % whole != 0);
  }
  return 0;
}
