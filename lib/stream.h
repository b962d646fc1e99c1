#pragma once

// Standard input and output as files: "-" names standard input where a
// program reads a file and standard output where it writes one, as in
// most Unix tools. A file really named "-" is reached as "./-".

#include <cstddef>
#include <cstdint>
#include <cstdio>

// True for the argument "-".
bool isstd(const char* path);

// Ends the process unless at most one of the count arguments at paths is
// "-": standard input can be read only once.
void onestdin(char* const* paths, int count);

// Sample data moves in whole pieces of up to 64 KiB, so a stream buffer
// only adds copies, and around every seek a re-aligning read. Call it right
// after opening, before any read.
void nobuffer(std::FILE* fp);

// Opens a source to be read once, from its start: standard input for "-",
// else the file at path; nullptr when it cannot be opened. The stream is
// unbuffered (see nobuffer).
std::FILE* openread(const char* path);
// openread, ending the process with openmsg when the source cannot be
// opened.
std::FILE* opensource(const char* path, const char* openmsg);

// Opens the file at path once, for update in place and unbuffered; every
// read, write and cut of it then goes through this stream, never through
// the name again. A file that can be read but not written gives nullptr,
// for the caller to refuse with "Open error" where it always has. One
// that cannot even be read (it is missing) ends the process with "Open
// error", or with viairf as irf always reported it: "open error at
// irf\n"; with viairf a file without a position, a pipe, which cannot be
// changed in place, ends it with irf's "seek set error at irf\n".
std::FILE* openupdate(const char* path, bool viairf);

// Makes standard output carry a file: it is unbuffered and in binary mode,
// and every message goes to standard error from now on.
void stdoutfile();

// Writes n bytes to standard output. A reader that has gone (a closed
// pipe) ends the process quietly, as it ends any Unix filter; any other
// failure is "write error".
void putout(const unsigned char* buf, std::size_t n);

// The bytes putout has written so far.
std::uint64_t putcount();

// Ends the process quietly after a write found its reader gone (EPIPE),
// which happens only where SIGPIPE is ignored.
[[noreturn]] void readergone();

// The bytes a filter's header read goes through before the samples: held
// in memory, so that a file refused after its header was read writes
// nothing, up to a bound past which they go out as they come. A sized
// block, not a container: the programs that never filter (tshow) stay
// free of the C++ library at run time.
class headbytes {
 public:
  void put(const unsigned char* b, std::size_t n);
  // Writes out what is held, and releases it; later bytes go straight out.
  void flush();

 private:
  unsigned char* held_ = nullptr;  // a sized block, its length the room
  std::size_t used_ = 0;
  bool through_ = false;
};
