/*
 * Checks the file helpers by making files in a tt::TempDir, calling the library and reading the
 * bytes back: a four-byte little-endian field read at an offset, a whole file loaded into a
 * length-prefixed block with optional spare bytes, files written, appended or replaced, a 44-byte
 * canonical WAVE header, and whether two paths name one file. Fatal paths run in a child through
 * tt::expectexit, which wants exit status 255, the byte a -1 exit leaves, and an exact message.
 * Children that change directory do it inside the child, so the test process keeps its own working
 * folder.
 */
#include "file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core.h"
#include "support.h"

namespace {

using namespace std::string_literals;

// The library's view of a byte string.
const unsigned char* ubytes(const tt::bytes& b) {
  // tt::bytes holds plain chars while the library takes unsigned char pointers; the pointer is
  // valid only while b lives, which holds here because each buffer outlives the call it is passed
  // to.
  return reinterpret_cast<const unsigned char*>(b.data());
}

// Lets the empty-path test turn "nothing was created" into the child's exit code.
bool isempty(const std::filesystem::path& dir) {
  return std::filesystem::is_empty(dir);
}

TEST(Irf, ReadsFourLittleEndianBytesAtOffset) {
  tt::TempDir dir;
  // As the cases read it, the header holds the data size at offset 40 and the data size plus 36 at
  // offset 4.
  const tt::bytes canonical = tt::header(0x12345678u);
  struct Case {
    const char* name;
    tt::bytes content;
    std::int32_t offset;
    std::uint32_t want;
  };
  // The truncated cases show that a short file is not an error: only the bytes present are read
  // and the missing high bytes are zero, so 43 bytes ending 78 56 34 give 0x345678, and 40 bytes
  // or fewer give 0.
  const Case cases[] = {
      {"data size", canonical, 40, 0x12345678u},
      {"top bit set stays unsigned", tt::header(0xFFFFFFF0u), 40, 0xFFFFFFF0u},
      {"RIFF size", canonical, 4, 0x12345678u + 36},
      {"tag at 0", canonical, 0, 0x46464952u},  // "RIFF"
      {"43 bytes: three of four", canonical.substr(0, 43), 40, 0x345678u},
      {"42 bytes: two of four", canonical.substr(0, 42), 40, 0x5678u},
      {"41 bytes: one of four", canonical.substr(0, 41), 40, 0x78u},
      {"40 bytes: nothing at 40", canonical.substr(0, 40), 40, 0},
      {"empty file", "", 40, 0},
      {"offset past the end", canonical, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir.put("a.wav", c.content);
    // Reading the file back after irf shows that the read changes nothing on disk.
    EXPECT_EQ(irf(p.c_str(), c.offset), c.want);
    EXPECT_EQ(tt::readfile(p), c.content);
  }
}

TEST(IrfDeathTest, MissingFileIsFatal) {
  tt::TempDir dir;
  const std::string p = dir.path("no/such.wav");
  tt::expectexit([&] { irf(p.c_str(), 40); }, 255, "^open error at irf\n$");
}

// The child exits with 3 if the pipe cannot be set up, so a broken setup cannot pass for the
// expected 255.
TEST(IrfDeathTest, UnpositionableStreamIsFatal) {
  // A pipe can be opened and read by path but has no position to tell.
  tt::expectexit(
      [] {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "12345678", 8) != 8) {
          std::exit(3);
        }
        // Opening the pipe's read end again through /proc gives irf a path it can open and read
        // but cannot seek to offset 40 in.
        const std::string p = "/proc/self/fd/" + std::to_string(fds[0]);
        irf(p.c_str(), 40);
      },
      255, "^seek set error at irf\n$");
}

TEST(Binload, LoadsWholeFileWithSpareBytes) {
  tt::TempDir dir;
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{100}, std::size_t{65537}}) {
    SCOPED_TRACE(n);
    const tt::bytes content = tt::pattern(n, 7);
    const std::string p = dir.put("a.bin", content);

    // binload0 behaves as binload with no spare bytes: the block's length word equals the file
    // size, for sizes from 1 byte to just over 64 KiB.
    unsigned char* b0 = binload0(p.c_str());
    EXPECT_EQ(mepo_size(b0), static_cast<std::int32_t>(n));
    EXPECT_EQ(tt::bytes(reinterpret_cast<char*>(b0), n), content);
    mepo_free(b0);

    // With 10 spare bytes the length word is n + 10 and only the first n bytes are compared; the
    // tail holds no defined content.
    unsigned char* b10 = binload(p.c_str(), 10);
    EXPECT_EQ(mepo_size(b10), static_cast<std::int32_t>(n + 10));
    EXPECT_EQ(tt::bytes(reinterpret_cast<char*>(b10), n), content);
    // The spare bytes are the caller's to use.
    std::fill(b10 + n, b10 + n + 10, 0xEE);
    mepo_free(b10);
  }
}

TEST(BinloadDeathTest, MissingOrEmptyFileIsFatal) {
  tt::TempDir dir;
  // std::ignore drops the full path put returns, since the child refers to the file only by its
  // relative name after chdir.
  std::ignore = dir.put("empty.wav", "");
  const std::string root = dir.root().string();
  struct Case {
    const char* path;
    const char* msg;
  };
  // Relative paths keep the message free of regex characters.
  const Case cases[] = {
      {"x.wav", "^x\\.wav open error at binload\n$"},
      {"empty.wav", "^read error at binload\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    tt::expectexit(
        [&] {
          if (chdir(root.c_str()) != 0) {
            std::exit(3);
          }
          binload0(c.path);
        },
        255, c.msg);
  }
}

// A block smaller than the file would be overrun by the read: a negative
// spare count bigger than the file, or a file of 4 GiB or more, whose
// length does not fit the 32-bit length word. No block can hold the file,
// so the process ends before the read, as when the heap is exhausted.
TEST(BinloadDeathTest, BlockThatCannotHoldTheFileIsRefused) {
  tt::TempDir dir;
  const std::string small = dir.put("small.bin", tt::pattern(100));
  const std::string huge = dir.path("huge.bin");
  tt::writefile(huge, "x");
  // The file is 2^32 + 10 bytes long, so its length cannot fit a 32-bit length word; only one byte
  // is ever written.
  std::filesystem::resize_file(huge, (std::uintmax_t{1} << 32) + 10);  // sparse
  // Both refusals give the message of an exhausted heap, so no partial read happens first.
  tt::expectexit([&] { binload(small.c_str(), -50); }, 255,
                 "^memory over at mepo_malloc\n$");
  tt::expectexit([&] { binload0(huge.c_str()); }, 255,
                 "^memory over at mepo_malloc\n$");
}

TEST(Binsave, WritesOrAppendsWholeBuffer) {
  tt::TempDir dir;
  const tt::bytes old = tt::pattern(300, 1);
  const tt::bytes buf = tt::pattern(70000, 2);
  const std::string p = dir.path("a.bin");
  struct Case {
    const char* name;
    bool exists;
    void (*call)(const char*, const tt::bytes&, std::uint32_t);
    std::uint32_t len;
    tt::bytes want;
  };
  // Captureless lambdas convert to plain function pointers, which lets one Case field hold each of
  // the three writers under one signature.
  const auto write = [](const char* path, const tt::bytes& b, std::uint32_t n) {
    binwrite(path, ubytes(b), n);
  };
  const auto append = [](const char* path, const tt::bytes& b,
                         std::uint32_t n) { binappend(path, ubytes(b), n); };
  const auto flag = [](const char* path, const tt::bytes& b, std::uint32_t n) {
    binsave(path, ubytes(b), n, -1);  // any non-zero flag appends
  };
  const auto noflag = [](const char* path, const tt::bytes& b,
                         std::uint32_t n) { binsave(path, ubytes(b), n, 0); };
  // old is 300 bytes and buf 70000; len picks a prefix of buf, so appending 3 bytes with flag -1
  // leaves 303 bytes: old followed by buf's first 3.
  const Case cases[] = {
      {"binwrite replaces a longer file", true, write, 10, buf.substr(0, 10)},
      {"binwrite creates", false, write, 70000, buf},
      {"binwrite of 0 bytes empties", true, write, 0, ""},
      {"binwrite of 0 bytes creates an empty file", false, write, 0, ""},
      {"binappend appends", true, append, 70000, old + buf},
      {"binappend creates", false, append, 5, buf.substr(0, 5)},
      {"binappend of 0 bytes changes nothing", true, append, 0, old},
      {"binappend of 0 bytes creates an empty file", false, append, 0, ""},
      {"binsave with flag -1 appends", true, flag, 3, old + buf.substr(0, 3)},
      {"binsave with flag 0 replaces", true, noflag, 3, buf.substr(0, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file before each case makes an exists of false mean the writer really starts
    // without it.
    std::filesystem::remove(p);
    if (c.exists) {
      tt::writefile(p, old);
    }
    c.call(p.c_str(), buf, c.len);
    EXPECT_EQ(tt::readfile(p), c.want);
  }
}

TEST(BinsaveDeathTest, EmptyPathDoesNothingAtAll) {
  tt::TempDir dir;
  const std::string root = dir.root().string();
  const tt::bytes buf = tt::pattern(70000);
  tt::expectexit(
      [&] {
        if (chdir(root.c_str()) != 0) {
          std::exit(3);
        }
        // Each writer, wavhead included, must return on an empty path without output, and the
        // child exits 0 only if the folder is still empty, 4 otherwise.
        binsave("", ubytes(buf), 70000, 0);
        binsave("", ubytes(buf), 70000, 1);
        binwrite("", ubytes(buf), 44);
        binappend("", ubytes(buf), 0);
        wavhead(176400, "");
        std::exit(isempty(".") ? 0 : 4);
      },
      0, "^$");
}

TEST(BinsaveDeathTest, FailuresAreFatal) {
  tt::TempDir dir;
  const std::string missing = dir.path("no/such/dir/a.bin");
  const std::string folder = dir.root().string();
  const tt::bytes buf = tt::pattern(65536);
  struct Case {
    const char* name;
    std::string path;
    std::uint32_t len;
    int append;
    const char* msg;
  };
  // The missing-folder cases rely on the open failing, so the append of 0 bytes is still fatal.
  const Case cases[] = {
      {"write into a missing folder", missing, 4, 0,
       "^open error at binsave\n$"},
      {"append into a missing folder", missing, 0, 1,
       "^open error at binsave\n$"},
      {"write over a folder", folder, 4, 0, "^open error at binsave\n$"},
      {"append to a folder", folder, 4, 1, "^open error at binsave\n$"},
      // binsave writes unbuffered, appends and replacements alike, so the
      // write itself fails whatever its size; the check of the close
      // covers a stream library that buffers anyway.
      {"whole block to a full disk", "/dev/full", 65536, 0,
       "^disk full at binsave\n$"},
      {"header to a full disk", "/dev/full", 44, 0, "^disk full at binsave\n$"},
      {"one byte appended to a full disk", "/dev/full", 1, 1,
       "^disk full at binsave\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::expectexit(
        [&] { binsave(c.path.c_str(), ubytes(buf), c.len, c.append); }, 255,
        c.msg);
  }
  // After all the failed opens, the missing folder still does not exist: a failed write creates no
  // directories.
  EXPECT_FALSE(tt::exists(missing));
}

TEST(BinsaveDeathTest, EmptyWriteToFullDiskSucceeds) {
  // Nothing is buffered, so nothing can fail at the close either.
  const unsigned char b = 0;
  tt::expectexit(
      [&] {
        // Zero-byte writes to a device that refuses every write must succeed, since no write call
        // has anything to send.
        binappend("/dev/full", &b, 0);
        binwrite("/dev/full", &b, 0);
      },
      0, "^$");
}

// "WAVEfmt " through the bits per sample: the same for every data size.
const tt::bytes fmtchunk =
    "WAVEfmt "
    "\x10\x00\x00\x00"  // fmt chunk size 16
    "\x01\x00"          // PCM
    "\x02\x00"          // two channels
    "\x44\xAC\x00\x00"  // 44100 frames/s
    "\x10\xB1\x02\x00"  // 176400 bytes/s
    "\x04\x00"          // 4 bytes per frame
    "\x10\x00"s;        // 16 bits

TEST(Wavhead, WritesExactCanonicalHeader) {
  tt::TempDir dir;
  struct Case {
    std::uint32_t datasize;
    tt::bytes riffsize;
    tt::bytes datafield;
  };
  const Case cases[] = {
      {0, "\x24\x00\x00\x00"s, "\x00\x00\x00\x00"s},
      {176400, "\x34\xB1\x02\x00"s, "\x10\xB1\x02\x00"s},
      // The RIFF size wraps: 2^32 - 16 + 36 = 2^32 + 20.
      {0xFFFFFFF0u, "\x14\x00\x00\x00"s, "\xF0\xFF\xFF\xFF"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datasize);
    // The RIFF size field is the data size plus 36, mod 2^32: 176400 + 36 = 176436 = 0x0002B134,
    // stored as 34 B1 02 00.
    const tt::bytes want =
        "RIFF" + c.riffsize + fmtchunk + "data" + c.datafield;
    // Guards the literal tables themselves: a field of the wrong width would show here before any
    // comparison with the file.
    ASSERT_EQ(want.size(), 44u);

    const std::string fresh = dir.path("new.wav");
    std::filesystem::remove(fresh);
    wavhead(c.datasize, fresh.c_str());
    EXPECT_EQ(tt::readfile(fresh), want);

    // A 1000-byte file must come out exactly 44 bytes, so wavhead replaces the file instead of
    // writing over its start.
    const std::string longer = dir.put("old.wav", tt::pattern(1000));
    wavhead(c.datasize, longer.c_str());
    EXPECT_EQ(tt::readfile(longer), want);
  }
}

TEST(WavheadDeathTest, FailuresAreFatal) {
  tt::TempDir dir;
  const std::string missing = dir.path("no/dir/a.wav");
  tt::expectexit([&] { wavhead(0, missing.c_str()); }, 255,
                 "^open error at binsave\n$");
  // The header goes out in one unbuffered write, which the full disk
  // refuses.
  tt::expectexit([] { wavhead(176400, "/dev/full"); }, 255,
                 "^disk full at binsave\n$");
}

TEST(Samefile, ComparesFilesNotSpellings) {
  tt::TempDir dir;
  const std::string a = dir.put("a.wav", "same");
  const std::string b = dir.put("b.wav", "same");
  std::filesystem::create_directory(dir.path("sub"));
  std::filesystem::create_hard_link(a, dir.path("hard.wav"));
  std::filesystem::create_symlink(a, dir.path("soft.wav"));
  const std::string missing = dir.path("none.wav");
  struct Case {
    std::string x;
    std::string y;
    bool want;
  };
  // Paths are compared as files: dot and dot-dot spellings, a hard link and a symlink all match,
  // while two files with equal contents do not; a missing or empty path matches nothing, not even
  // itself.
  const Case cases[] = {
      {a, a, true},
      {a, dir.path("./a.wav"), true},
      {a, dir.path("sub/../a.wav"), true},
      {a, dir.path("hard.wav"), true},
      {dir.path("soft.wav"), a, true},
      {a, b, false},  // equal contents, different files
      {a, missing, false},
      {missing, missing, false},
      {a, "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x + " | " + c.y);
    EXPECT_EQ(samefile(c.x.c_str(), c.y.c_str()), c.want);
  }
}

}  // namespace
