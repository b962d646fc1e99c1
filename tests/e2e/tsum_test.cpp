#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string banner =
    "Tamsum v0.2 on Win32 console by Mepo(tamtools@example.org)\n";
const std::string heading =
    "#  crc32    crc32-nz ar-v1    ar-v2     peak  file\n";

// Samples that vary over the whole range, with every 37th one 0:
// sample j of n frames is bits 7-22 of j x 2654435761 + seed x 40503
// (modulo 2^32), as a signed number, shifted right by shift.
std::vector<std::int16_t> samples(std::uint32_t frames, std::uint32_t seed,
                                  int shift = 0) {
  std::vector<std::int16_t> s;
  for (std::uint32_t j = 0; j < 2 * frames; ++j) {
    const std::uint32_t v = (j * 2654435761u + seed * 40503u) >> 7 & 0xFFFF;
    const auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    s.push_back(j % 37 == 5 ? std::int16_t{0}
                            : static_cast<std::int16_t>(x >> shift));
  }
  return s;
}

// A disc of three tracks of 6, 2 and 11 sectors (the second at an eighth
// of full scale), and a file of 1000 frames of silence, which is no whole
// number of sectors. Every sum below is from a short Python script of the
// definitions (zlib.crc32, a loop over the frames with Python's integers,
// hashlib.sha1 and base64 over the text of the table of contents), run
// once on the same samples; the disc IDs also by hand: starts 0, 6 and 8,
// lead-out 19, so id1 = 0 + 6 + 8 + 19 = 0x21 and id2 = 1 + 6 x 2 + 8 x 3
// + 19 x 4 = 0x71; CDDB: every start (with the lead-in) in second 2,
// digit sum 6, length 169/75 - 2 = 0 seconds, 3 tracks.
class Tsum : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.put("a.wav", tt::wavfile(samples(6 * 588, 1)));
    dir.put("b.wav", tt::wavfile(samples(2 * 588, 2, 3)));
    dir.put("c.wav", tt::wavfile(samples(11 * 588, 3)));
    dir.put("quiet.wav", tt::wavfile(std::vector<std::int16_t>(2000, 0)));
  }
  tt::Run tsum(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TSUM};
    argv.insert(argv.end(), args.begin(), args.end());
    tt::How how;
    how.dir = dir.root().string();
    return tt::run(argv, how);
  }
  tt::TempDir dir;
};

const std::string rowa =
    "01 dea03fe4 881a622e f465f62c f4741eb9 100.0  a.wav\n";
const std::string rowb =
    "02 5570b7ad 62b5f0c1 effc35a4 f001698d  12.5  b.wav\n";
const std::string rowc =
    "03 f4bdda48 680ada38 541b48d6 54496e06 100.0  c.wav\n";

std::string disclines(const std::string& ar, const std::string& cddb,
                      const std::string& mb, const std::string& folders) {
  return "AccurateRip disc ID  " + ar + "\nCDDB disc ID         " + cddb +
         "\nMusicBrainz disc ID  " + mb +
         "\nAccurateRip address  http://www.accuraterip.com/accuraterip/" +
         folders + "/dBAR-" + ar + ".bin\n";
}

// First, middle and last track of a disc; then each file alone, as the
// only track, where both ends' frames are left out (all of them on a track
// shorter than 2 x 2940 frames); silence, whose second CRC is of nothing;
// and a track that is no whole number of sectors, marked.
TEST_F(Tsum, SumsAndIdsOfFirstMiddleLastAndOnlyTracks) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"a.wav", "b.wav", "c.wav"},
       heading + rowa + rowb + rowc +
           disclines("003-00000021-00000071-06000003", "06000003",
                     "yO7WHlhCLP8qDIJEOmUUhb5ic2k-", "1/2/0")},
      {{"b.wav"},
       heading + "01 5570b7ad 62b5f0c1 00000000 00000000  12.5  b.wav\n" +
           disclines("001-00000002-00000005-02000001", "02000001",
                     "mzqk79o3dEZwbyS4SqEtpT86FNs-", "2/0/0")},
      {{"c.wav"},
       heading + "01 f4bdda48 680ada38 726f75dc 727da768 100.0  c.wav\n" +
           disclines("001-0000000b-00000017-02000001", "02000001",
                     "OVoZ3FyEuieM6yjDqWrvjpU81ps-", "b/0/0")},
      {{"quiet.wav"},
       heading + "01 3a8b93be 00000000 00000000 00000000   0.0* quiet.wav\n" +
           disclines("001-00000001-00000003-02000001", "02000001",
                     "4QU2cy0.YfEOx6l5kMW0yTuaB6Q-", "1/0/0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const tt::Run r = tsum(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
  }
}

// An Enhanced CD: the data track starts 11400 sectors after the audio's
// lead-out, at 19 + 11400 = 11419, and the disc's lead-out follows it at
// 11519. AccurateRip: id1 = 0 + 6 + 8 + 11519 = 0x2d0d, id2 = 1 + 12 + 24
// + 11519 x 4 = 0xb421. CDDB counts the data track: its start in second
// (11419 + 150) / 75 = 154, so the digit sums make 6 + 10 = 0x10, the
// length is 11669/75 - 2 = 153 = 0x99 seconds, 4 tracks. MusicBrainz sees
// the first session alone, as without the data track.
TEST_F(Tsum, DataTrackChangesTheIds) {
  const tt::Run r = tsum({"--data", "100", "a.wav", "b.wav", "c.wav"});
  EXPECT_EQ(r.out, heading + rowa + rowb + rowc +
                       disclines("003-00002d0d-0000b421-10009904", "10009904",
                                 "yO7WHlhCLP8qDIJEOmUUhb5ic2k-", "d/0/d"));
  EXPECT_EQ(r.status, 0);
}

// An answer file for the disc of c.wav alone: per entry the head (tracks,
// id1, id2, CDDB ID, little-endian), per track the confidence, the sum and
// one more sum that is not read.
std::string answer(std::uint32_t tracks, std::uint32_t id1, std::uint32_t conf,
                   std::uint32_t sum) {
  return std::string(1, static_cast<char>(tracks)) + tt::le32(id1) +
         tt::le32(0x17) + tt::le32(0x02000001) +
         std::string(1, static_cast<char>(conf)) + tt::le32(sum) +
         tt::le32(0x12345678);
}

TEST_F(Tsum, AnswerFileSaysAccurateOrNotAndRefusesOthers) {
  const std::string head =
      heading + "01 f4bdda48 680ada38 726f75dc 727da768 100.0  c.wav\n" +
      disclines("001-0000000b-00000017-02000001", "02000001",
                "OVoZ3FyEuieM6yjDqWrvjpU81ps-", "b/0/0");
  struct Case {
    std::string file;
    std::string tail;
    int status;
  };
  const Case cases[] = {
      {answer(1, 0xb, 7, 0x727da768),
       "AccurateRip track 01  accurate (v2 confidence 7)\n", 0},
      {answer(1, 0xb, 3, 0x726f75dc) + answer(1, 0xb, 9, 0x727da768),
       "AccurateRip track 01  accurate (v1 confidence 3, v2 confidence 9)\n",
       0},
      {answer(1, 0xb, 7, 0x727da769) + answer(1, 0xb, 0, 0x727da768),
       "AccurateRip track 01  not accurate (neither sum in the file)\n", 1},
  };
  for (const Case& c : cases) {
    dir.put("dBAR.bin", c.file);
    const tt::Run r = tsum({"--db", "dBAR.bin", "c.wav"});
    EXPECT_EQ(r.out, head + c.tail);
    EXPECT_EQ(r.status, c.status);
  }
  // Refused before any sum is printed.
  const std::pair<std::string, std::string> refused[] = {
      {answer(1, 0xb, 7, 0x727da768).substr(0, 20),
       "dBAR.bin: ends inside an entry: not a whole AccurateRip answer file\n"},
      {answer(1, 0xc, 7, 0x727da768),
       "dBAR.bin: is an AccurateRip answer file for another disc, not for "
       "001-0000000b-00000017-02000001\n"},
      {"", "dBAR.bin: holds no AccurateRip entry\n"},
  };
  for (const auto& [file, msg] : refused) {
    dir.put("dBAR.bin", file);
    const tt::Run r = tsum({"--db", "dBAR.bin", "c.wav"});
    EXPECT_EQ(r.out, msg);
    EXPECT_EQ(r.status, 255);
  }
}

// The samples of several fixtures one after the other, as one file.
tt::bytes joined(const std::vector<std::vector<std::int16_t>>& parts) {
  std::vector<std::int16_t> all;
  for (const auto& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return tt::wavfile(all);
}

// A sheet over one image of the same three tracks gives the same sums as
// the files. Without a pregap the disc is the same disc; with one of 30
// sectors (sound, not silence) before track 1's INDEX 01 every track
// moves by 30 sectors: starts 30, 36, 38, lead-out 49, so id1 = 0x99, id2
// = 30 + 36 x 2 + 38 x 3 + 49 x 4 = 0x19c, and the CDDB ID stays (every
// start still in second 2); the MusicBrainz ID from the same Python
// script. An image named after the sheet stands in for its FILE.
TEST_F(Tsum, SheetOverOneImageGivesTheSumsOfTheFiles) {
  const auto a = samples(6 * 588, 1);
  const auto b = samples(2 * 588, 2, 3);
  const auto c = samples(11 * 588, 3);
  dir.put("flat.wav", joined({a, b, c}));
  dir.put("image.wav", joined({a, b, c}));
  dir.put("gap.wav", joined({samples(30 * 588, 9), a, b, c}));
  dir.put("flat.cue",
          "FILE \"flat.wav\" WAVE\n"
          "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
          "  TRACK 02 AUDIO\n    INDEX 01 00:00:06\n"
          "  TRACK 03 AUDIO\n    INDEX 01 00:00:08\n");
  dir.put("gap.cue",
          "FILE \"gap.wav\" WAVE\n"
          "  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:30\n"
          "  TRACK 02 AUDIO\n    INDEX 01 00:00:36\n"
          "  TRACK 03 AUDIO\n    INDEX 01 00:00:38\n");
  const auto rows = [](const std::string& name) {
    std::string r = rowa + rowb + rowc;
    for (const char* f : {"a.wav", "b.wav", "c.wav"}) {
      r.replace(r.find(f), 5, name);
    }
    return r;
  };
  const std::string flat =
      disclines("003-00000021-00000071-06000003", "06000003",
                "yO7WHlhCLP8qDIJEOmUUhb5ic2k-", "1/2/0");
  const std::string gap =
      disclines("003-00000099-0000019c-06000003", "06000003",
                "fyTQFIRCCalaPO81Se34ez6SImA-", "9/9/0");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-s", "flat.cue"}, heading + rows("flat.wav") + flat},
      {{"-s", "gap.cue"}, heading + rows("gap.wav") + gap},
      {{"-s", "flat.cue", "image.wav"}, heading + rows("image.wav") + flat},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.back());
    const tt::Run r = tsum(args);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Tsum, RefusesWhatItCannotRead) {
  const std::string usage =
      banner +
      "Usage: tsum [--data SECTORS] [--db FILE] FILE...\n"
      "       tsum [--data SECTORS] [--db FILE] [-c CHARSET] -s SHEET "
      "[IMAGE...]\n";
  dir.put("text.wav", tt::notwave);
  dir.put("mono.wav", tt::header(tt::Header{.datasize = 0, .channels = 1}));
  const std::vector<std::string> hundred(100, "a.wav");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, usage},
      {{"--data", "100"}, usage},
      {{"--fast", "a.wav"}, "unknown option \"--fast\"\n" + usage},
      {{"--data", "0", "a.wav"},
       "--data \"0\": the data track's length is a whole number of sectors, "
       "1 to 450000\n"},
      {{"--data", "12x", "a.wav"},
       "--data \"12x\": the data track's length is a whole number of "
       "sectors, 1 to 450000\n"},
      {hundred, "a CD holds at most 99 tracks\n"},
      {{"a.wav", "none.wav"}, "none.wav: Open error"},
      {{"text.wav"}, "text.wav: Not Wav File\n"},
      {{"a.wav", "mono.wav"},
       "mono.wav: the file holds 1-channel 44100 Hz 16-bit PCM with block "
       "align 4; tsum needs 16-bit 2-channel PCM at 44100 Hz (CD audio)"},
      {{"--db", "none.bin", "a.wav"}, "none.bin: Open error\n"},
      {{"-c", "latin1", "a.wav"}, usage},
      {{"-c", "klingon", "-s", "x.cue"}, "unknown character set klingon\n"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    const tt::Run r = tsum(args);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 255);
  }
}

}  // namespace
