// The in-place walk (blkedit) and the one place where it depends on the
// system: reads and writes at an offset, and a second thread.
//
// Measured on the 10-minute file, the transform costs about as much as the
// reads and writes together, so one thread takes about twice the time of
// the I/O alone. Here a worker thread transforms one block while the calling
// thread writes back the block before it and reads the block after it. The
// transform still sees the blocks and the tail in order, one call at a time,
// so its results are the same bytes.

#include <cstdint>
#include <cstdio>

#include "core.h"
#include "walk.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#define TAM_PIECE_IO 1
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Block by block through the stream, on one thread: a short range, a
// stream without a position, or a system without reads and writes at an
// offset.
void serialedit(std::FILE* fp, std::uint32_t len, unsigned char* blk,
                walk::piecefn fn, void* ctx) {
  // A short read means the file ends inside the range; nothing after it can
  // be read, so the walk ends there instead of asking again block by block.
  bool whole = true;
  for (std::uint32_t i = 0; whole && i < walk::blocks(len); ++i) {
    const std::uint32_t got =
        walk::readpiece(fp, blk, walk::block_size, "blkedit");
    fn(ctx, blk, got);
    walk::putback(fp, blk, got);
    whole = got == walk::block_size;
  }
  mepo_free(blk);
  const std::uint32_t t = whole ? walk::tail(len) : 0;
  unsigned char* tb = mepo_malloc(t);
  const std::uint32_t got = walk::readpiece(fp, tb, t, "blkedit");
  fn(ctx, tb, got);
  walk::putback(fp, tb, got);
  mepo_free(tb);
}

#ifdef TAM_PIECE_IO
// Reads up to n bytes at offset at into buf; false on an error. *got is
// less than n only where the file ends.
bool readat(int fd, unsigned char* buf, std::uint32_t n, std::uint64_t at,
            std::uint32_t* got) {
  std::uint32_t done = 0;
  while (done < n) {
    const ssize_t r =
        pread(fd, buf + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      return false;
    }
    if (r == 0) {
      break;
    }
    done += static_cast<std::uint32_t>(r);
  }
  *got = done;
  return true;
}

// Writes the n bytes of buf at offset at; false unless all were written.
bool writeat(int fd, const unsigned char* buf, std::uint32_t n,
             std::uint64_t at) {
  std::uint32_t done = 0;
  while (done < n) {
    const ssize_t r =
        pwrite(fd, buf + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return false;
    }
    done += static_cast<std::uint32_t>(r);
  }
  return true;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One thread tells the other that its turn has come. The waiting thread
// spins for a while before it sleeps: a block takes some ten microseconds
// each way, and waking a sleeping thread (on a virtual machine above all)
// took longer than that, which undid the overlap. The spin is short, as it
// burns a processor that something else may want. The giver makes the
// system call that wakes a sleeper only when one sleeps.
class turn {
 public:
  void give() {
    up_.store(true);
    if (sleepers_.load() != 0) {
      up_.notify_one();
    }
  }
  void take() {
    using clock = std::chrono::steady_clock;
    const clock::time_point until =
        clock::now() + std::chrono::microseconds(50);
    for (unsigned i = 1; !up_.load(std::memory_order_acquire); ++i) {
      if (i % 64 == 0 && clock::now() > until) {
        // Sequentially consistent, against give(): either the giver sees
        // the sleeper, or the sleeper sees the turn before it sleeps.
        sleepers_.fetch_add(1);
        up_.wait(false);
        sleepers_.fetch_sub(1);
      } else {
        relax();
      }
    }
    up_.store(false, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> up_{false};
  std::atomic<int> sleepers_{0};
};

// Whether the process may run on two processors at once; on one, the
// threads would only take turns, each spinning while the other waits.
bool twoprocessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return CPU_COUNT(&set) > 1;
  }
#endif
  return std::thread::hardware_concurrency() > 1;
}

// The calling thread posts a piece and goes on with the file; the worker
// transforms it and says so. Without a worker (none could be started) the
// calling thread transforms each piece itself when it posts it.
class crew {
 public:
  crew(walk::piecefn fn, void* ctx) : fn_(fn), ctx_(ctx) {
    if (!twoprocessors()) {
      return;
    }
    try {
      worker_ = std::thread(&crew::work, this);
    } catch (const std::system_error&) {
      // The same walk, the transform in line.
    }
  }
  crew(const crew&) = delete;
  crew& operator=(const crew&) = delete;
  ~crew() {
    if (worker_.joinable()) {
      stop_ = true;
      go_.give();
      worker_.join();
    }
  }

  void post(unsigned char* p, std::uint32_t n) {
    if (!worker_.joinable()) {
      fn_(ctx_, p, n);
      return;
    }
    p_ = p;
    n_ = n;
    go_.give();
  }
  // Waits until the piece posted last is transformed.
  void wait() {
    if (worker_.joinable()) {
      done_.take();
    }
  }

 private:
  void work() {
    // A thread starts with its creator's signal mask, which holds the
    // signals already while a file changes; held here too, so that no
    // signal is ever delivered to this thread.
    holdsignals();
    for (;;) {
      go_.take();
      if (stop_) {
        return;
      }
      fn_(ctx_, p_, n_);
      done_.give();
    }
  }

  walk::piecefn fn_;
  void* ctx_;
  turn go_;
  turn done_;
  // Set by the calling thread before go_.give(), read by the worker after
  // go_.take().
  unsigned char* p_ = nullptr;
  std::uint32_t n_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

struct piece {
  unsigned char* buf;
  std::uint64_t at;
  std::uint32_t got;
};

enum class fault { none, read, write };

// Walks len bytes from offset at of fd, a block at a time, two blocks in
// flight: blk (the caller's) and one more. As through the stream, a short
// read ends the walk, every block read is written back before a read error
// is reported, and a write error ends the walk at once. *end is the offset
// after the last byte read.
fault overlapped(int fd, std::uint64_t at, std::uint32_t len,
                 unsigned char* blk, walk::piecefn fn, void* ctx,
                 std::uint64_t* end) {
  constexpr std::uint32_t size = walk::block_size;
  unsigned char* bufs[2] = {blk, mepo_malloc(size)};
  const std::uint64_t stop = at + len;
  fault f = fault::none;
  piece now{bufs[0], at, 0};
  {
    crew c(fn, ctx);
    std::uint32_t want = len < size ? len : size;
    if (!readat(fd, now.buf, want, now.at, &now.got)) {
      f = fault::read;
    } else {
      bool more = now.got == want && now.at + want < stop;
      c.post(now.buf, now.got);
      for (int i = 1;; i ^= 1) {
        piece next{bufs[i], now.at + now.got, 0};
        bool have = false;
        if (more) {
          const std::uint64_t left = stop - next.at;
          want = left < size ? static_cast<std::uint32_t>(left) : size;
          have = readat(fd, next.buf, want, next.at, &next.got);
          f = have ? f : fault::read;
          more = have && next.got == want && next.at + want < stop;
        }
        c.wait();
        if (have) {
          c.post(next.buf, next.got);
        }
        if (!writeat(fd, now.buf, now.got, now.at)) {
          if (have) {
            c.wait();
          }
          f = fault::write;
          break;
        }
        if (!have) {
          break;
        }
        now = next;
      }
    }
  }
  mepo_free(bufs[0]);
  mepo_free(bufs[1]);
  *end = now.at + now.got;
  return f;
}
#endif

}  // namespace

namespace walk {
void editrange(std::FILE* fp, std::uint32_t len, unsigned char* blk, piecefn fn,
               void* ctx) {
#ifdef TAM_PIECE_IO
  // Blocks are read and written at offsets from the stream's position; a
  // stream without one (a pipe), or a range too short to repay a thread,
  // goes through the stream.
  const long here = len >= walk::threaded_from ? std::ftell(fp) : -1;
  if (here >= 0) {
    std::uint64_t end = 0;
    const fault f = overlapped(fileno(fp), static_cast<std::uint64_t>(here),
                               len, blk, fn, ctx, &end);
    if (f == fault::read) {
      fatal("read error at blkedit\n");
    }
    if (f == fault::write) {
      fatal("write error at blkedit\n");
    }
    // The stream stands after the bytes walked, as a walk through it leaves
    // it.
    if (std::fseek(fp, static_cast<long>(end), SEEK_SET) != 0) {
      fatal("write error at blkedit\n");
    }
    return;
  }
#endif
  serialedit(fp, len, blk, fn, ctx);
}
}  // namespace walk
