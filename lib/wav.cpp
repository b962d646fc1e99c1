#include "wav.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "core.h"
#include "os.h"
#include "stream.h"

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

// The chunks of a file that can seek: each read goes straight to its
// offset, and a chunk is skipped unread once it is known to lie within the
// file.
class seekable {
 public:
  seekable(std::FILE* fp, std::int64_t end) : fp_(fp), end_(end) {}
  bool read(std::int64_t at, unsigned char* buf, std::uint32_t n) {
    return os::seek(fp_, at, SEEK_SET) && std::fread(buf, 1, n, fp_) == n;
  }
  // A chunk before the data must lie within the file, its pad byte
  // included, or the next chunk header would be read from nowhere.
  bool within(std::int64_t next) const { return next <= end_; }
  bool passto(std::int64_t) { return true; }
  bool stand(std::int64_t at) { return os::seek(fp_, at, SEEK_SET); }

 private:
  std::FILE* fp_;
  std::int64_t end_;
};

// The chunks of a stream that cannot seek, or whose every byte a filter
// passes on: read strictly forward from where the header's first read
// left it, the bytes of that read not walked yet first. A chunk is read
// through instead of skipped, so one that runs past the end shows as a
// read that comes up short. Every byte read from fp goes on to keep, if
// any.
class forward {
 public:
  forward(std::FILE* fp, const unsigned char* rest, std::size_t n,
          headbytes* keep)
      : fp_(fp), rest_(rest), left_(n), keep_(keep) {}
  bool read(std::int64_t at, unsigned char* buf, std::uint32_t n) {
    return passto(at) && take(buf, n);
  }
  bool within(std::int64_t) const { return true; }
  bool passto(std::int64_t at) {
    unsigned char b[4096];
    while (pos_ < at) {
      const std::int64_t left = at - pos_;
      const auto k = static_cast<std::size_t>(
          left < std::int64_t{sizeof b} ? left : std::int64_t{sizeof b});
      if (!take(b, k)) {
        return false;
      }
    }
    return true;
  }
  bool stand(std::int64_t at) { return passto(at); }

 private:
  bool take(unsigned char* out, std::size_t n) {
    const std::size_t k = n < left_ ? n : left_;
    std::memcpy(out, rest_, k);
    rest_ += k;
    left_ -= k;
    const std::size_t got = n > k ? std::fread(out + k, 1, n - k, fp_) : 0;
    // The first read's bytes were kept as they came.
    if (keep_ != nullptr) {
      keep_->put(out + k, got);
    }
    pos_ += static_cast<std::int64_t>(k + got);
    return k + got == n;
  }

  std::FILE* fp_;
  const unsigned char* rest_;
  std::size_t left_;
  headbytes* keep_;
  std::int64_t pos_ = 12;  // the first walked byte
};

// The chunk list from byte 12, for every layout but the canonical one: the
// first "fmt " chunk gives the format, the first "data" chunk the samples.
// Both kinds of stream refuse the same files for the same reasons.
template <typename Chunks>
bool walkchunks(Chunks& in, wavinfo* w) {
  bool fmt = false;
  std::int64_t at = 12;  // after "RIFF", its size and "WAVE"
  for (int i = 0; i < wav::max_chunks; ++i) {
    unsigned char h[wav::chunk_header];
    if (!in.read(at, h, wav::chunk_header)) {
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
      return in.stand(body);
    }
    const std::int64_t next = body + size + (size & 1);
    if (!in.within(next)) {
      return false;
    }
    if (!fmt && std::memcmp(h, "fmt ", 4) == 0) {
      if (size < wav::fmt_min) {
        return false;
      }
      unsigned char b[wav::fmt_extensible];
      const std::uint32_t n =
          size < wav::fmt_extensible ? size : wav::fmt_extensible;
      if (!in.read(body, b, n)) {
        return false;
      }
      parsefmt(b, n, w);
      fmt = true;
    }
    if (!in.passto(next)) {
      return false;
    }
    at = next;
  }
  return false;
}

// A pipe's samples are copied ahead in pieces of this size.
constexpr std::uint32_t spool_piece = 65536;

// Whether the got bytes of the header's first read start a RIFF/WAVE file,
// whose RIFF size then goes to w.
bool riffwave(const unsigned char* buf, std::size_t got, wavinfo* w) {
  if (got < 12 || std::memcmp(buf, "RIFF", 4) != 0 ||
      std::memcmp(buf + 8, "WAVE", 4) != 0) {
    return false;
  }
  w->riffsize = le2int(buf, wav::riff_size_at, 4);
  return true;
}

// Byte 15, the fmt chunk's trailing space, and the RIFF size are not looked
// at; the stream already stands at the samples.
bool canonical(const unsigned char* buf, std::size_t got, wavinfo* w) {
  if (got != wav::header_size || std::memcmp(buf + 12, "fmt", 3) != 0 ||
      std::memcmp(buf + wav::data_id_at, "data", 4) != 0) {
    return false;
  }
  parsefmt(buf + wav::fmt_body_at, wav::fmt_min, w);
  w->datastart = wav::header_size;
  w->datasize = le2int(buf, wav::data_size_at, 4);
  w->sizeat = wav::data_size_at;
  return true;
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
  if (!riffwave(buf, got, w)) {
    return false;
  }
  if (canonical(buf, got, w)) {
    return true;
  }
  if (const std::int64_t end = streamlength(fp); end >= 0) {
    seekable in(fp, end);
    return walkchunks(in, w);
  }
  forward in(fp, buf + 12, got - 12, nullptr);
  return walkchunks(in, w);
}

bool wavreadforward(std::FILE* fp, unsigned char* buf, wavinfo* w,
                    headbytes* keep) {
  const std::size_t got = std::fread(buf, 1, wav::header_size, fp);
  if (keep != nullptr) {
    keep->put(buf, got);
  }
  if (!riffwave(buf, got, w)) {
    return false;
  }
  if (canonical(buf, got, w)) {
    return true;
  }
  forward in(fp, buf + 12, got - 12, keep);
  return walkchunks(in, w);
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

std::FILE* openwav(const char* path, const char* mode, unsigned char* buf,
                   const char* hdrmsg, wavinfo* w) {
  std::FILE* fp = nullptr;
  if (std::strcmp(mode, "rb") == 0) {
    fp = opensource(path, "Open error");
  } else {
    fp = openupdate(path, false);
    if (fp == nullptr) {
      fatal("Open error");
    }
  }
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

namespace {
// heldsize for a stream of len bytes (-1: it cannot tell).
std::uint32_t heldin(const wavinfo& w, std::int64_t len) {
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
}  // namespace

std::uint32_t heldsize(const wavinfo& w, std::FILE* fp) {
  return heldin(w, streamlength(fp));
}

std::uint32_t sourcesize(const wavinfo& w, std::FILE** fp) {
  if (const std::int64_t len = streamlength(*fp); len >= 0) {
    return heldin(w, len);
  }
  // A file size limit makes the spool's write fail with its message.
  os::nofilesizesignal();
  std::FILE* spool = std::tmpfile();
  if (spool == nullptr) {
    fatal("temporary file error");
  }
  nobuffer(spool);
  unsigned char* blk = mepo_malloc(spool_piece);
  for (std::uint32_t left = w.datasize; left > 0;) {
    const std::uint32_t n = left < spool_piece ? left : spool_piece;
    const std::size_t got = std::fread(blk, 1, n, *fp);
    if (got < n && std::ferror(*fp) != 0) {
      fatal("read error");
    }
    if (std::fwrite(blk, 1, got, spool) != got) {
      fatal("temporary file error");
    }
    if (got < n) {
      break;
    }
    left -= n;
  }
  mepo_free(blk);
  if (!os::seek(spool, 0, SEEK_SET)) {
    fatal("temporary file error");
  }
  *fp = spool;
  wavinfo held = w;
  held.datastart = 0;
  return heldin(held, streamlength(spool));
}

void needriffsize(std::uint64_t length) {
  if (length > std::uint64_t{UINT32_MAX} + wav::chunk_header) {
    fatal(
        "result would be too long: a WAVE file's RIFF size cannot count "
        "4 GiB or more");
  }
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
