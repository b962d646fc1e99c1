// The fast path of the in-place walk (blkedit): a long range of a file,
// read and written at offsets (os.h), on two threads.
//
// Measured on the 10-minute file, the transform costs about as much as the
// reads and writes together, so one thread takes about twice the time of
// the I/O alone. Here a worker thread transforms blocks while the calling
// thread reads and writes them; a thread that has nothing else to do takes
// the next transform itself. The transform still sees the blocks and the
// tail in order, one call at a time, so its results are the same bytes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core.h"
#include "os.h"
#include "walk.h"

namespace {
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
      os::relax();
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
  ring(std::FILE* fp, std::uint64_t at, std::uint32_t len, unsigned char* blk,
       walk::piecefn fn, void* ctx)
      : fp_(fp), at_(at), stop_(at + len), fn_(fn), ctx_(ctx) {
    buf_[0] = blk;
    for (std::uint32_t i = 1; i < slots; ++i) {
      buf_[i] = mepo_malloc(walk::block_size);
    }
    // On one processor a worker would only take turns with this thread.
    if (os::processors() > 1) {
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
        if (!os::readat(fp_, buf_[read % slots], want, next, &b.got)) {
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
        if (!os::writeat(fp_, buf_[written % slots], b.got, b.at)) {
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

  std::FILE* fp_;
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

}  // namespace

namespace walk {
bool overlapped(std::FILE* fp, std::uint32_t len, unsigned char* blk,
                piecefn fn, void* ctx) {
  // Blocks are read and written at offsets from the stream's position.
  const std::int64_t here =
      len >= threaded_from && os::offsetio() ? os::tell(fp) : -1;
  if (here < 0) {
    return false;
  }
  std::uint64_t end = 0;
  // The ring, and with it the worker, is gone before any fatal exit.
  const fault f =
      ring(fp, static_cast<std::uint64_t>(here), len, blk, fn, ctx).run(&end);
  if (f == fault::read) {
    fatal("read error at blkedit\n");
  }
  if (f == fault::write) {
    fatal("write error at blkedit\n");
  }
  // The stream stands after the bytes walked, as a walk through it leaves
  // it.
  if (!os::seek(fp, static_cast<std::int64_t>(end), SEEK_SET)) {
    fatal("write error at blkedit\n");
  }
  return true;
}
}  // namespace walk
