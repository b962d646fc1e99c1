// The in-place walk (blkedit) and the one place where it depends on the
// system: reads and writes at an offset, and a second thread.
//
// Measured on the 10-minute file, the transform costs about as much as the
// reads and writes together, so one thread takes about twice the time of
// the I/O alone. Here a worker thread transforms blocks while the calling
// thread reads and writes them; a thread that has nothing else to do takes
// the next transform itself. The transform still sees the blocks and the
// tail in order, one call at a time, so its results are the same bytes.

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

// Waits until a no longer holds old: spinning first, as the other thread
// is usually a few microseconds from changing it and waking a sleeping
// thread (on a virtual machine above all) takes longer than that; then
// asleep, counted in sleepers so that the other thread wakes it.
void waitchange(const std::atomic<std::uint32_t>& a, std::uint32_t old,
                std::atomic<int>& sleepers) {
  using clock = std::chrono::steady_clock;
  const clock::time_point until = clock::now() + std::chrono::microseconds(20);
  for (unsigned i = 1; a.load() == old; ++i) {
    if (i % 64 == 0 && clock::now() > until) {
      // Sequentially consistent against change(): either the changer sees
      // the sleeper, or the sleeper sees the change before it sleeps.
      sleepers.fetch_add(1);
      a.wait(old);
      sleepers.fetch_sub(1);
    } else {
      relax();
    }
  }
}

// Sets a to v and wakes whoever sleeps on it; the system call only when
// someone does.
void change(std::atomic<std::uint32_t>& a, std::uint32_t v,
            const std::atomic<int>& sleepers) {
  a.store(v);
  if (sleepers.load() != 0) {
    a.notify_all();
  }
}

// Whether the process may run on two processors at once; on one, a worker
// would only take turns with the calling thread.
bool twoprocessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return CPU_COUNT(&set) > 1;
  }
#endif
  return std::thread::hardware_concurrency() > 1;
}

enum class fault { none, read, write };

// Blocks in flight: read, then transformed, then written back. Two, one
// transformed while the other is written back and read again; four were
// no faster and cost memory.
constexpr std::uint32_t slots = 2;

// The walk of one range over a ring of blocks. The calling thread reads
// block after block into the ring and writes each back once it is
// transformed. The transform of the next block is taken by whichever
// thread is free first, under a flag, so the blocks are transformed one at
// a time and in order: the worker, while the calling thread does the I/O;
// the calling thread itself when it has nothing else to do and the worker
// has not begun, so that a worker the system does not run (a busy machine,
// a single processor) costs no waiting.
class ring {
 public:
  ring(int fd, std::uint64_t at, std::uint32_t len, unsigned char* blk,
       walk::piecefn fn, void* ctx)
      : fd_(fd), at_(at), stop_(at + len), fn_(fn), ctx_(ctx) {
    buf_[0] = blk;
    for (std::uint32_t i = 1; i < slots; ++i) {
      buf_[i] = mepo_malloc(walk::block_size);
    }
    if (twoprocessors()) {
      try {
        worker_ = std::thread(&ring::work, this);
      } catch (const std::system_error&) {
        // The same walk, every transform on the calling thread.
      }
    }
  }
  ring(const ring&) = delete;
  ring& operator=(const ring&) = delete;
  ~ring() {
    if (worker_.joinable()) {
      quit_.store(true);
      poke();
      worker_.join();
    }
    for (unsigned char* b : buf_) {
      mepo_free(b);
    }
  }

  // Walks the range; the offset after the last byte read goes to *end.
  fault run(std::uint64_t* end) {
    fault f = fault::none;
    std::uint64_t next = at_;  // where the next read starts
    bool more = true;          // the range and the file may hold more
    std::uint32_t read = 0;    // blocks read
    std::uint32_t written = 0;
    for (;;) {
      bool moved = false;
      if (more && read - written < slots) {
        block& b = block_[read % slots];
        const std::uint64_t left = stop_ - next;
        const std::uint32_t want = left < walk::block_size
                                       ? static_cast<std::uint32_t>(left)
                                       : walk::block_size;
        b.at = next;
        if (!readat(fd_, buf_[read % slots], want, next, &b.got)) {
          f = fault::read;
          more = false;
        } else {
          next += b.got;
          more = b.got == want && next < stop_;
          ++read;
          posted_.store(read);
          poke();
          moved = true;
        }
      }
      const std::uint32_t done = done_.load(std::memory_order_acquire);
      if (written < done) {
        const block& b = block_[written % slots];
        if (!writeat(fd_, buf_[written % slots], b.got, b.at)) {
          f = fault::write;
          break;
        }
        ++written;
        moved = true;
      } else if (!more && written == read) {
        break;
      }
      if (!moved && !step()) {
        // The worker is transforming the block to write next.
        waitchange(done_, done, mainsleeps_);
      }
    }
    *end = next;
    return f;
  }

 private:
  struct block {
    std::uint64_t at = 0;
    std::uint32_t got = 0;
  };

  // Transforms the next block read, if there is one and no other thread is
  // at it; false when there was nothing to take.
  bool step() {
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) {
      return false;
    }
    // done_ changes only under the flag.
    const std::uint32_t x = done_.load(std::memory_order_relaxed);
    const bool take = x < posted_.load(std::memory_order_acquire);
    if (take) {
      fn_(ctx_, buf_[x % slots], block_[x % slots].got);
      change(done_, x + 1, mainsleeps_);
    }
    busy_.store(false);
    return take;
  }

  // Tells the worker that something changed: a block posted, or the end.
  void poke() {
    wake_.fetch_add(1);
    if (worksleeps_.load() != 0) {
      wake_.notify_all();
    }
  }

  void work() {
    // A thread starts with its creator's signal mask, which holds the
    // signals already while a file changes; held here too, so that no
    // signal is ever delivered to this thread.
    holdsignals();
    for (;;) {
      const std::uint32_t seen = wake_.load();
      if (quit_.load()) {
        return;
      }
      if (!step()) {
        waitchange(wake_, seen, worksleeps_);
      }
    }
  }

  int fd_;
  std::uint64_t at_;
  std::uint64_t stop_;
  walk::piecefn fn_;
  void* ctx_;
  unsigned char* buf_[slots] = {};
  // Set by the calling thread before it counts the block in posted_.
  block block_[slots];
  std::atomic<std::uint32_t> posted_{0};  // blocks read
  std::atomic<std::uint32_t> done_{0};    // blocks transformed
  std::atomic<bool> busy_{false};         // a thread is transforming
  std::atomic<bool> quit_{false};
  std::atomic<std::uint32_t> wake_{0};  // the worker's poke count
  std::atomic<int> worksleeps_{0};
  std::atomic<int> mainsleeps_{0};
  std::thread worker_;
};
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
    const fault f =
        ring(fileno(fp), static_cast<std::uint64_t>(here), len, blk, fn, ctx)
            .run(&end);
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
