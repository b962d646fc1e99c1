#pragma once

// What differs between the systems the suite runs on, kept in one place:
// 64-bit file offsets, reads and writes at an offset, telling files apart
// and cutting them, making, flushing and renaming the files that replace
// others, the signals (holding them while a file is half done, removing
// temporary files when one ends the process), and how a console shows
// text. POSIX is the default; Windows (MinGW-w64) has its own branch of
// each routine in os.cpp.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace os {
// Puts fp, a standard stream, in binary mode: standard input and output
// carry bytes, never text, and Windows would otherwise turn line ends and
// stop at a 0x1A byte. Nothing to do elsewhere.
void binarymode(std::FILE* fp);

// Moves fp to at, counted as fseek's whence says, with 64-bit offsets on
// every system (long is 32 bits on Windows); false when the move failed,
// and then nothing may be written that depends on it.
bool seek(std::FILE* fp, std::int64_t at, int whence);

// fp's position with 64-bit offsets, or -1 when it cannot tell (a pipe).
std::int64_t tell(std::FILE* fp);

// Whether readat and writeat work here: reads and writes at an offset of
// a stream's file, leaving its position alone, so that blocks may be read
// ahead and written behind without a seek between. False on Windows, where
// the callers go through the stream instead.
bool offsetio();

// Reads up to n bytes at offset at of fp's file into buf; false on an
// error. *got is less than n only where the file ends. What fp buffers is
// not seen: it is meant for an unbuffered stream.
bool readat(std::FILE* fp, unsigned char* buf, std::uint32_t n,
            std::uint64_t at, std::uint32_t* got);

// Writes the n bytes of buf at offset at of fp's file; false unless all
// were written.
bool writeat(std::FILE* fp, const unsigned char* buf, std::uint32_t n,
             std::uint64_t at);

// A file once it is open is known by what it is, never again by its name,
// which a rename may give to another file meanwhile.
//
// What tells a file from every other: its device and file number (on
// Windows its volume and file index), however it is spelled or linked.
// known is false where the system cannot tell (a missing file, a pipe on
// Windows, a failed call): such a file is taken for one of its own.
struct fileid {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool known = false;
};
fileid identify(std::FILE* fp);
fileid identify(const char* path);
// Whether a and b are known to be one file.
inline bool same(const fileid& a, const fileid& b) {
  return a.known && b.known && a.device == b.device && a.number == b.number;
}

// Standard output as a file that a filter may go back into once it has
// written it: the offset after the last byte written, when standard output
// is a regular file that can be written anywhere; -1 for anything else (a
// pipe, a terminal, a device; under Wine, a file that a Linux program
// opened for it).
std::int64_t outputend();

// Writes the n bytes of buf at offset at of standard output's file, which
// outputend() found to be one, even where it was opened to append; its
// position stays where it was. False unless all were written.
bool outputat(const unsigned char* buf, std::uint32_t n, std::uint64_t at);

// Cuts or extends fp's file to size bytes; false on a failure. fp is
// unbuffered, so nothing it holds is lost.
bool resize(std::FILE* fp, std::uint64_t size);

// Opens the existing file at path for writing, neither created nor
// emptied (a shell's ">" would be refused the creation in a sticky folder
// of another user's, where the open of an existing file still works), in
// binary mode, never as a controlling terminal; -1 with errno set.
int openwrite(const char* path);

// Empties the file open at fd; false on a failure.
bool empty(int fd);

// Writes n bytes to fd, again after an interrupted or partial write; false
// with errno set when the system takes no more.
bool writeall(int fd, const unsigned char* buf, std::size_t n);

// a then b, in one call where the system takes them whole.
bool writetwo(int fd, const unsigned char* a, std::size_t na,
              const unsigned char* b, std::size_t nb);

// Flushes the file at fd to the disk; false on a failure.
bool flush(int fd);

// Extends the file at fd, whose position is its end, by len bytes that
// read as zeros, without writing them: the file system reserves their room
// (a full disk fails here, as a write would, and not later in a flush) and
// records it as not yet written, which costs it a few blocks of metadata
// instead of len bytes of data; fd's position moves past them. unsupported
// where the system or the file system cannot (Windows, a file system
// without fallocate): nothing changed, and the caller writes the zeros.
// failed, with errno set, after a real failure.
enum class reserved { done, unsupported, failed };
reserved reserve(int fd, std::uint64_t len);

// What a symbolic link at path says, for a destination that keeps its
// links: the length of the target written to buf (room bytes; not NUL
// terminated), 0 when path is no link to follow (none, an unreadable or
// too long one, a system without links), or -1 when it is a system's link
// to an open descriptor (Linux's /proc/self/fd/N, which /dev/stdout and
// /dev/fd/N lead to): its target, such as "pipe:[1234]" or a deleted
// file's "NAME (deleted)", names no file, so it must never be taken for
// one.
std::ptrdiff_t linkof(const char* path, char* buf, std::size_t room);

// Whether the file st describes has other names (hard links), which a
// rename over it would part from it.
bool hardlinked(const char* path, const struct stat& st);

// Whether path may be written (as access(W_OK) tells).
bool writable(const char* path);

// Whether a new file in folder ("" the working one) could be renamed over
// the file at path (described by st): a folder that takes no new names, or
// a sticky folder (/tmp) where neither the folder nor the file is the
// user's, refuses it, unless the user may override (root).
bool renamable(const char* folder, const char* path, const struct stat& st);

// Gives the file at fd the owner and group of st where the user may, as
// cp -p does (a user may give a file to nobody else, and only to a group
// of their own); nothing on Windows.
void keepowner(int fd, const struct stat& st);

// Sets the permission bits of the file at fd; false on a failure.
bool setmode(int fd, unsigned mode);

// The permission bits a new file gets: everything the umask lets through.
unsigned newmode();

// Makes a new file from name, a path ending in "XXXXXX" (mkostemp's
// template), whose X's are replaced so that the name is new; the file is
// this process's alone (mode 0600) and open for writing, in binary mode.
// Returns the descriptor, or -1 with errno set.
int maketemp(char* name);

// Renames from over to, replacing any file there, in one step; false with
// errno set.
bool replace(const char* from, const char* to);

// A file size limit (ulimit -f) would end the process by SIGXFSZ in the
// middle of a write; ignored, the write fails with EFBIG instead, which the
// program reports and cleans up after like a full disk.
void nofilesizesignal();

// Temporary files that a signal ending the process (on Windows Ctrl-C,
// Ctrl-Break, closing the console) removes first: the process then ends
// of the signal as it would have. A signal whose action the user set to
// be ignored stays ignored. Changed only with the signals held, so that
// the handler, which only removes the listed names, never sees the list
// half changed; any number of files.
void guardtemp(const char* path);
// Takes path off the list (it was renamed, or removed).
void unguardtemp(const char* path);
// Removes every listed file and empties the list.
void removetemps();

// True when standard output is a console on which a person reads the
// labels as text: a terminal whose locale uses UTF-8, or a Windows console.
// Anything else, above all a pipe or a file, takes bytes as they are.
bool textconsole();

// Writes UTF-8 text to the console that textconsole() found: as it is on
// a UTF-8 terminal, as wide characters on a Windows console, whose code
// page may be any.
void puttext(const char* utf8);
}  // namespace os
