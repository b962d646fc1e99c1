#include "wav.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "core.h"
#include "os.h"

namespace {
// The GUID of an extensible format's sub-format, after its first two
// bytes, which hold the plain format tag it stands for.
constexpr unsigned char guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10,
                                         0x00, 0x80, 0x00, 0x00, 0xAA,
                                         0x00, 0x38, 0x9B, 0x71};

// The fields of a fmt chunk body of n bytes (at least 16).
void parsefmt(const unsigned char* b, std::uint32_t n, wavinfo* w) {
  w->tag = static_cast<std::uint16_t>(le2int(b, wav::tag_at, 2));
  w->channels = static_cast<std::uint16_t>(le2int(b, wav::channels_at, 2));
  w->rate = le2int(b, wav::rate_at, 4);
  w->byterate = le2int(b, wav::byte_rate_at, 4);
  w->align = static_cast<std::uint16_t>(le2int(b, wav::align_at, 2));
  w->bits = static_cast<std::uint16_t>(le2int(b, wav::bits_at, 2));
  w->encoding = w->tag;
  if (w->tag == wav::tag_extensible && n >= wav::fmt_extensible &&
      std::memcmp(b + wav::subformat_at + 2, guid_tail, sizeof guid_tail) ==
          0) {
    w->encoding = static_cast<std::uint16_t>(le2int(b, wav::subformat_at, 2));
  }
}

bool readat(std::FILE* fp, std::int64_t at, unsigned char* buf,
            std::uint32_t n) {
  return os::seek(fp, at, SEEK_SET) && std::fread(buf, 1, n, fp) == n;
}

// The chunk list from byte 12, for every layout but the canonical one.
bool walkchunks(std::FILE* fp, wavinfo* w) {
  const std::int64_t end = streamlength(fp);
  if (end < 0) {
    return false;  // nothing can be skipped on a stream that cannot seek
  }
  bool fmt = false;
  std::int64_t at = 12;  // after "RIFF", its size and "WAVE"
  for (int i = 0; i < wav::max_chunks; ++i) {
    unsigned char h[wav::chunk_header];
    if (!readat(fp, at, h, wav::chunk_header)) {
      return false;  // the file ends before a data chunk
    }
    const std::uint32_t size = le2int(h, 4, 4);
    const std::int64_t body = at + wav::chunk_header;
    if (std::memcmp(h, "data", 4) == 0) {
      if (!fmt) {
        return false;
      }
      w->datastart = body;
      w->datasize = size;
      w->sizeat = at + 4;
      // Samples past the end of the file are the programs' business, as
      // they are for a canonical file.
      return os::seek(fp, body, SEEK_SET);
    }
    // A chunk before the data must lie within the file, its pad byte
    // included, or the next chunk header would be read from nowhere.
    const std::int64_t next = body + size + (size & 1);
    if (next > end) {
      return false;
    }
    if (!fmt && std::memcmp(h, "fmt ", 4) == 0) {
      if (size < wav::fmt_min) {
        return false;
      }
      unsigned char b[wav::fmt_extensible];
      const std::uint32_t n =
          size < wav::fmt_extensible ? size : wav::fmt_extensible;
      if (!readat(fp, body, b, n)) {
        return false;
      }
      parsefmt(b, n, w);
      fmt = true;
    }
    at = next;
  }
  return false;
}

const char* encodingname(std::uint16_t e) {
  switch (e) {
  case wav::tag_pcm:
    return "PCM";
  case wav::tag_float:
    return "floating-point";
  case 6:
    return "A-law";
  case 7:
    return "mu-law";
  case wav::tag_extensible:
    return "an unknown extensible encoding";
  default:
    return nullptr;
  }
}

// "2-channel 44100 Hz 16-bit PCM", with the block align and the byte rate
// where they do not follow from the rest.
void describe(const wavinfo& w, char* out, std::size_t n) {
  char enc[32];
  const char* name = encodingname(w.encoding);
  if (name == nullptr) {
    std::snprintf(enc, sizeof enc, "encoding 0x%04X", w.encoding);
    name = enc;
  }
  const int used =
      std::snprintf(out, n, "%u-channel %lu Hz %u-bit %s", unsigned{w.channels},
                    static_cast<unsigned long>(w.rate), unsigned{w.bits}, name);
  const unsigned long frame = unsigned{w.channels} * ((w.bits + 7u) / 8u);
  if (used > 0 && static_cast<std::size_t>(used) < n) {
    if (w.align != frame) {
      std::snprintf(out + used, n - static_cast<std::size_t>(used),
                    " with block align %u", unsigned{w.align});
    } else if (w.byterate != frame * w.rate) {
      std::snprintf(out + used, n - static_cast<std::size_t>(used),
                    " with byte rate %lu",
                    static_cast<unsigned long>(w.byterate));
    }
  }
}

bool stereo16(const wavinfo& w) {
  return w.encoding == wav::tag_pcm && w.channels == wav::cd_channels &&
         w.bits == wav::cd_bits && w.align == wav::cd_align;
}
}  // namespace

bool wavread(std::FILE* fp, unsigned char* buf, wavinfo* w) {
  const std::size_t got = std::fread(buf, 1, wav::header_size, fp);
  if (got < 12 || std::memcmp(buf, "RIFF", 4) != 0 ||
      std::memcmp(buf + 8, "WAVE", 4) != 0) {
    return false;
  }
  // Byte 15, the fmt chunk's trailing space, and the RIFF size are not
  // looked at; the stream already stands at the samples.
  if (got == wav::header_size && std::memcmp(buf + 12, "fmt", 3) == 0 &&
      std::memcmp(buf + wav::data_id_at, "data", 4) == 0) {
    parsefmt(buf + wav::fmt_body_at, wav::fmt_min, w);
    w->datastart = wav::header_size;
    w->datasize = le2int(buf, wav::data_size_at, 4);
    w->sizeat = wav::data_size_at;
    return true;
  }
  return walkchunks(fp, w);
}

void wavheader(std::uint32_t datasize, unsigned char* h) {
  unsigned char* fmt = h + wav::fmt_body_at;
  strput("RIFF", h);
  // The sum wraps modulo 2^32 like every size of the format.
  int2le(static_cast<std::int32_t>(datasize + wav::riff_over_data),
         h + wav::riff_size_at, 4);
  strput("WAVEfmt ", h + 8);
  int2le(wav::fmt_min, h + wav::fmt_size_at, 4);
  int2le(wav::tag_pcm, fmt + wav::tag_at, 2);
  int2le(wav::cd_channels, fmt + wav::channels_at, 2);
  int2le(wav::cd_rate, fmt + wav::rate_at, 4);
  int2le(wav::byte_rate, fmt + wav::byte_rate_at, 4);
  int2le(wav::cd_align, fmt + wav::align_at, 2);
  int2le(wav::cd_bits, fmt + wav::bits_at, 2);
  strput("data", h + wav::data_id_at);
  int2le(static_cast<std::int32_t>(datasize), h + wav::data_size_at, 4);
}

void nobuffer(std::FILE* fp) {
  std::ignore = std::setvbuf(fp, nullptr, _IONBF, 0);
}

std::FILE* openwav(const char* path, const char* mode, unsigned char* buf,
                   const char* hdrmsg, wavinfo* w) {
  std::FILE* fp = std::fopen(path, mode);
  if (fp == nullptr) {
    fatal("Open error");
  }
  nobuffer(fp);
  if (!wavread(fp, buf, w)) {
    fatal(hdrmsg);
  }
  return fp;
}

std::int64_t streamlength(std::FILE* fp) {
  const std::int64_t here = os::tell(fp);
  if (here < 0 || !os::seek(fp, 0, SEEK_END)) {
    return -1;
  }
  const std::int64_t end = os::tell(fp);
  // Once moved, the stream must get back to where it was: every read after
  // this one would come from the wrong place, and a source would pass for
  // silence.
  if (!os::seek(fp, here, SEEK_SET)) {
    fatal("read error at streamlength\n");
  }
  return end;
}

std::uint32_t heldsize(const wavinfo& w, std::FILE* fp) {
  const std::int64_t len = streamlength(fp);
  if (len < 0 || len - w.datastart >= std::int64_t{w.datasize}) {
    return w.datasize;
  }
  // Less than datasize, so the cast cannot lose anything.
  auto held =
      static_cast<std::uint32_t>(len > w.datastart ? len - w.datastart : 0);
  if (w.align != 0) {
    held -= held % w.align;
  }
  return held;
}

void needformat(const wavinfo& w, wavneed need, const char* who,
                const char* prog) {
  const bool ok = need == wavneed::stereo16
                      ? stereo16(w)
                      : stereo16(w) && w.rate == wav::cd_rate &&
                            w.byterate == wav::byte_rate;
  if (ok) {
    return;
  }
  char held[128];
  describe(w, held, sizeof held);
  char text[256];
  std::snprintf(text, sizeof text, "%s holds %s; %s needs %s", who, held, prog,
                need == wavneed::stereo16
                    ? "16-bit 2-channel PCM"
                    : "16-bit 2-channel PCM at 44100 Hz (CD audio)");
  fatal(text);
}

void needsameformat(const wavinfo& base, const wavinfo& add, const char* prog) {
  char a[128];
  char b[128];
  describe(base, a, sizeof a);
  describe(add, b, sizeof b);
  char text[400];
  if (base.encoding != wav::tag_pcm) {
    std::snprintf(text, sizeof text, "the base file holds %s; %s needs PCM", a,
                  prog);
  } else if (add.encoding != wav::tag_pcm) {
    std::snprintf(text, sizeof text, "the added file holds %s; %s needs PCM", b,
                  prog);
  } else if (base.channels != add.channels || base.rate != add.rate ||
             base.bits != add.bits || base.align != add.align) {
    std::snprintf(text, sizeof text,
                  "the added file holds %s but the base file %s; %s needs "
                  "the same format in both",
                  b, a, prog);
  } else {
    return;
  }
  fatal(text);
}
