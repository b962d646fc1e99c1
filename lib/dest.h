#pragma once

// The destination of a builder: examined and opened once, then written
// through one descriptor until it is complete, so that a file renamed or
// replaced during a run cannot split the result between two files.
//
// A regular file (or one yet to be made) is written to a temporary file in
// its folder, named ".NAME.tamtools-XXXXXX" so that one found after a
// power cut tells what it is, and renamed over the destination only when
// complete and closed; when it replaces a file, only once flushed to disk.
// At every moment the destination is therefore either what it was (or
// absent) or the whole new file. The temporary file takes the old file's
// permission bits, and its owner and group where the user may set them. A
// symbolic link stays a link: the file it leads to is replaced. Where a
// new file cannot be made in the folder, or the destination has more than
// one hard link (a rename would part them), the file is written in place
// as before: emptied, then written. Anything else (a terminal, a pipe, a
// device) is written straight, and so is standard output, for the path
// "-". A destination the user may not write is refused before anything is
// made, though a rename could replace it.
//
// The caller holds the signals (holdsignals) from before destopen until
// after destclose, so that an interruption ends the run either before the
// temporary file exists or after it is renamed; fatal() removes it.

#include <cstdint>

struct dest;

// One destination at a time: each open ends the use of the one before.
// Opens the destination at path for a new file. An empty path writes
// nothing anywhere. Failures are fatal: "open error at binsave\n".
dest* destopen(const char* path);

// Opens the existing file at path to append to it, in place; nothing is
// undone on failure (the caller puts the file back itself).
dest* destappend(const char* path);

// Writes len bytes; failures are fatal: "disk full at binsave\n".
void destput(dest* d, const unsigned char* buf, std::uint32_t len);

// Writes a canonical header for datasize (see wavheader).
void desthead(dest* d, std::uint32_t datasize);

// Completes the file: flushed (when it replaces one) and closed, and a
// temporary file renamed over the destination. Failures are fatal and
// leave the destination as it was: "disk full at binsave\n", "rename
// error at binsave\n".
void destclose(dest* d);

// Several new files, all or nothing. After destbatch(), destclose()
// completes each destination that has a temporary file (written, flushed,
// closed) but leaves it under its temporary name; destcommit() then renames
// them all, in the order they were opened, and ends the batch. Until then,
// fatal() and any terminating signal remove every temporary file of the
// batch, so no new name appears and every old file stays as it was. A
// destination that is not a regular file is written at once, as outside a
// batch. A destination that would have to be written in place (hard links,
// a rename that cannot succeed) is refused in a batch before anything is
// written.
void destbatch();
void destcommit();
