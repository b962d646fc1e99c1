#pragma once

// The WAVE files of the suite: where their samples are and what they hold.
// A file either has the canonical layout (a 44-byte header, the samples
// from byte 44) or is read by walking its RIFF chunk list; both give the
// same description, so no program looks at a header byte itself.

#include <cstdint>
#include <cstdio>

namespace wav {
inline constexpr std::uint32_t header_size = 44;
// The canonical header, field by field.
inline constexpr std::int32_t riff_size_at = 4;   // RIFF chunk size
inline constexpr std::int32_t fmt_size_at = 16;   // fmt chunk size
inline constexpr std::int32_t fmt_body_at = 20;   // fmt chunk body
inline constexpr std::int32_t data_id_at = 36;    // "data"
inline constexpr std::int32_t data_size_at = 40;  // data size
// The fmt chunk body, wherever it stands.
inline constexpr std::int32_t tag_at = 0;  // format tag
inline constexpr std::int32_t channels_at = 2;
inline constexpr std::int32_t rate_at = 4;  // frames per second
inline constexpr std::int32_t byte_rate_at = 8;
inline constexpr std::int32_t align_at = 12;      // bytes per frame
inline constexpr std::int32_t bits_at = 14;       // bits per sample
inline constexpr std::int32_t subformat_at = 24;  // extensible only
inline constexpr std::uint32_t fmt_min = 16;      // the fields above
inline constexpr std::uint32_t fmt_extensible = 40;
// "WAVE" + the 24-byte fmt chunk + the 8-byte data chunk header.
inline constexpr std::uint32_t riff_over_data = 36;
// RIFF sizes count what follows their own 8-byte chunk header.
inline constexpr std::uint32_t chunk_header = 8;
inline constexpr std::uint16_t tag_pcm = 1;
inline constexpr std::uint16_t tag_float = 3;
inline constexpr std::uint16_t tag_extensible = 0xFFFE;
// CD audio: what the times and the new headers of the suite count in.
inline constexpr std::uint16_t cd_channels = 2;
inline constexpr std::uint32_t cd_rate = 44100;
inline constexpr std::uint16_t cd_bits = 16;
inline constexpr std::uint16_t cd_align = 4;
inline constexpr std::uint32_t byte_rate = 176400;
static_assert(byte_rate == cd_rate * cd_align, "frames/s x bytes per frame");
// A walk reads at most this many chunk headers, the data chunk's included,
// so that no file can keep it reading; real files carry a handful.
inline constexpr int max_chunks = 1024;
}  // namespace wav

// What a file's header says, and where its samples are.
struct wavinfo {
  std::uint16_t tag = 0;  // format tag as stored
  // The encoding: the tag, or for an extensible format the sub-format's
  // code when its GUID is a standard one (1 PCM, 3 float).
  std::uint16_t encoding = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t byterate = 0;
  std::uint16_t align = 0;
  std::uint16_t bits = 0;
  std::int64_t datastart = 0;  // offset of the first sample byte
  std::uint32_t datasize = 0;  // the data chunk's size field
  std::int64_t sizeat = 0;     // offset of that field
  std::uint32_t riffsize = 0;  // the RIFF chunk's size field, at offset 4
};

class headbytes;

// Reads the header of fp, which stands at the file's start, into w, and
// leaves fp at the first sample byte. The first 44 bytes go to buf (at least
// 44 bytes). A canonical file ("RIFF", "WAVEfmt" at 8, "data" at 36) costs
// that one read. Any other "RIFF"/"WAVE" file is walked chunk by chunk from
// byte 12: the first "fmt " chunk gives the format, the first "data" chunk
// the samples; other chunks are skipped unread, or on a stream that cannot
// seek (a pipe) read through and dropped, which gives the same answer.
// False, and fp anywhere, for a file that is not one of these: no "fmt " of
// at least 16 bytes before the first "data", a chunk before the data that
// runs past the end of the file, no data chunk within max_chunks, or
// another container (RIFX, RF64).
bool wavread(std::FILE* fp, unsigned char* buf, wavinfo* w);

// wavread for a filter: the stream is always read forward, whether it can
// seek or not, and every byte up to the first sample goes to keep.
bool wavreadforward(std::FILE* fp, unsigned char* buf, wavinfo* w,
                    headbytes* keep);

// Fills h with the 44 bytes of a canonical header announcing datasize
// bytes of CD audio.
void wavheader(std::uint32_t datasize, unsigned char* h);

// Opens path in mode ("rb" or "rb+") and reads its header into w; ends the
// process with "Open error" or with hdrmsg when that fails. A source ("rb")
// named "-" is standard input.
std::FILE* openwav(const char* path, const char* mode, unsigned char* buf,
                   const char* hdrmsg, wavinfo* w);

// The length of the file behind fp, or -1 when it cannot tell (a pipe).
// The position is kept; a stream that cannot get back to it is fatal:
// "read error at streamlength\n".
std::int64_t streamlength(std::FILE* fp);

// How many of the len bytes from byte from of the data lie within its
// datasize bytes: 0 for a range that starts at or past the end.
inline std::uint32_t within(std::uint64_t from, std::uint32_t len,
                            std::uint32_t datasize) {
  if (from >= datasize) {
    return 0;
  }
  // Less than datasize, so the cast cannot lose anything.
  const auto left = static_cast<std::uint32_t>(datasize - from);
  return left < len ? left : len;
}

// The data bytes that a source file really holds: its data size, or when
// the file ends before that (a header written to a pipe announces a
// placeholder, a download was cut short) the bytes after the data start,
// rounded down to whole frames (not rounded when the block align is 0). A
// stream that cannot tell its length is taken at its word.
std::uint32_t heldsize(const wavinfo& w, std::FILE* fp);

// heldsize for a source that must know its length before anything is
// written. A stream that cannot tell its length (a pipe, whose header
// often announces a placeholder) has its samples, up to its data size,
// copied ahead to a temporary file, which then stands in for it, at its
// first sample; so a pipe counts what it holds, as a file does.
std::uint32_t sourcesize(const wavinfo& w, std::FILE** fp);

// Ends the process, before anything is written, unless a WAVE file of
// length bytes can say so: its RIFF size counts every byte but the first
// 8 in 32 bits, and one that wrapped would make other readers refuse the
// file or cut it short.
void needriffsize(std::uint64_t length);

// What a program needs of a file's format.
enum class wavneed {
  stereo16,  // 16-bit 2-channel PCM at any rate: results do not depend on it
  cdaudio,   // 16-bit 2-channel PCM at 44100 Hz: times and new headers
};

// Ends the process with one line that says what the file holds and what
// prog needs, when w falls short of need. who names the file ("the file",
// "source 1").
void needformat(const wavinfo& w, wavneed need, const char* who,
                const char* prog);

// Ends the process unless both files are PCM with the same channels, rate,
// bits and block align, so that one's samples can follow the other's.
void needsameformat(const wavinfo& base, const wavinfo& add, const char* prog);
