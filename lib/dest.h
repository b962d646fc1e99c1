#pragma once

// The destination of a builder: examined and opened once, then written
// through one descriptor until it is complete, so that a file renamed or
// replaced during a run cannot split the result between two files. What a
// destination gets depends on what it is, as stat (and fstat once it is
// open) tells:
//
// A regular file (or one yet to be made) is written to a temporary file in
// its folder, named ".NAME.tamtools-XXXXXX" so that one found after a
// power cut tells what it is, and renamed over the destination only when
// complete and closed; when it replaces a file, only once flushed to disk.
// At every moment the destination is therefore either what it was (or
// absent) or the whole new file. The temporary file takes the old file's
// permission bits, and its owner and group where the user may set them. A
// symbolic link stays a link: the file it leads to is replaced.
//
// Where a rename cannot replace the file whole, known before anything is
// written, the file is written in place instead: emptied, then written, so
// that a failure or a signal leaves it as far as it got. That is a file
// with more than one hard link (a rename would part them), one in a folder
// that takes no new file while the file itself may be written, and one in
// a sticky folder (/tmp) owned by another user, where neither the folder
// nor the file is the user's (root may rename there). A destination the
// user may not write is refused before anything is made, though a rename
// could replace it.
//
// Anything else is opened once and written straight: a terminal, a pipe, a
// FIFO, a device, a socket, standard output ("-", or /dev/stdout), and a
// descriptor named as a file (/dev/fd/N, a shell's process substitution),
// whose link is never followed as a name; if it leads to a regular file,
// that file is emptied and written, as a shell's ">" would.
//
// Signals: a terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// ... see os::guardtemp) removes every temporary file, and the process
// ends of the signal; the rename itself holds them for its moment, so a
// signal finds the file either under its temporary name or renamed. A file
// size limit is a write error ("disk full at binsave\n"), not a signal.
// fatal() removes the temporary files too.

#include <cstdint>

struct dest;

// One destination open at a time: each open ends the use of the one
// before, whose unfinished temporary file is removed.
// Opens the destination at path for a new file. An empty path writes
// nothing anywhere. Failures are fatal: "open error at binsave\n".
dest* destopen(const char* path);

// Writes len bytes; failures are fatal: "disk full at binsave\n".
void destput(dest* d, const unsigned char* buf, std::uint32_t len);

// Writes len zero bytes. A file that this destination writes from its
// start (a temporary file, or a file emptied to be written in place) gets
// them from the file system as reserved room, on a system and file system
// that can (Linux's fallocate): no data is written, and the flush has only
// metadata to write. Anything else (a pipe, standard output, Windows, a
// file system without it) gets the zeros written. The bytes read back are
// the same either way. Failures are fatal: "disk full at binsave\n".
void destzeros(dest* d, std::uint32_t len);

// Writes a canonical header for datasize (see wavheader).
void desthead(dest* d, std::uint32_t datasize);

// Completes the file: flushed (when it replaces one) and closed, and a
// temporary file renamed over the destination. Failures are fatal and
// leave the destination as it was: "disk full at binsave\n", or for a
// rename, "rename error at binsave: PATH: REASON\n".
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
// written, since writing it in place would break the all-or-nothing:
// "PATH: cannot be replaced whole (...)\n". A rename that fails in
// destcommit leaves the files renamed before it, and removes the others.
void destbatch();
void destcommit();
