// The fast path of the in-place walk (blkedit): a long range of a file,
// read and written at offsets (os.h), on two threads.
//
// Measured on the 10-minute file, the transform costs about as much as the
// reads and writes together, so one thread takes about twice the time of
// the I/O alone. Here the calling thread reads pieces of up to two blocks
// into a ring and writes each back, in order, once it is transformed; a
// worker thread transforms pieces meanwhile, and the calling thread
// transforms one itself whenever it has nothing else to do. The two may
// transform two pieces at once: a transform depends only on the bytes and
// their place in the range (walk.h), so the results are the same bytes as
// on one thread. Pieces of two blocks, three in the ring: the system
// copies 128 KiB at a call for less than twice 64 KiB, and the ring stays
// under 512 KiB.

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

class ring;
bool lend(ring* r, std::uint32_t* number);
void reclaim(std::uint32_t n);

// Pieces in flight: read, then transformed, then written back.
constexpr std::uint32_t slots = 3;
constexpr std::uint32_t piece = 2 * walk::block_size;

// The walk of one range over a ring of pieces. The calling thread reads
// piece after piece into the ring and writes each back once it is
// transformed. Each transform is taken by whichever thread is free first:
// the worker, while the calling thread does the I/O; the calling thread
// itself when it has nothing else to do, so that a worker the system does
// not run (a busy machine, a single processor) costs no waiting.
class ring {
 public:
  ring(std::FILE* fp, std::uint64_t at, std::uint32_t len, unsigned char* blk,
       walk::piecefn fn, void* ctx)
      : fp_(fp), at_(at), stop_(at + len), fn_(fn), ctx_(ctx) {
    // The ring's pieces are larger than the block the walk was given.
    mepo_free(blk);
    for (unsigned char*& b : buf_) {
      b = mepo_malloc(piece);
    }
    // With no worker, the same walk: every transform on this thread.
    lent_ = lend(this, &number_);
  }
  ring(const ring&) = delete;
  ring& operator=(const ring&) = delete;
  ~ring() {
    if (lent_) {
      quit_.store(true);
      poke();
      reclaim(number_);
    }
    for (unsigned char* b : buf_) {
      mepo_free(b);
    }
  }

  // The worker's part of the walk, until the ring is done with.
  void work() {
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

  // Walks the range; the offset after the last byte read goes to *end.
  fault run(std::uint64_t* end) {
    fault f = fault::none;
    std::uint64_t next = at_;  // where the next read starts
    bool more = true;          // the range and the file may hold more
    std::uint32_t read = 0;    // pieces read
    std::uint32_t written = 0;
    for (;;) {
      bool moved = false;
      if (more && read - written < slots) {
        slot& b = slot_[read % slots];
        const std::uint64_t left = stop_ - next;
        const std::uint32_t room = tonext(next);
        const std::uint32_t want =
            left < room ? static_cast<std::uint32_t>(left) : room;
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
      std::atomic<std::uint32_t>& ready = slot_[written % slots].ready;
      const std::uint32_t r = ready.load(std::memory_order_acquire);
      if (written < read && r == written + 1) {
        const slot& b = slot_[written % slots];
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
        // The worker is transforming the piece to write next.
        waitchange(ready, r, mainsleeps_);
      }
    }
    *end = next;
    return f;
  }

 private:
  // The bytes from offset at to the end of its piece. Pieces end on the
  // file's piece boundaries, where the system reads and writes whole
  // pages in large pieces of its cache, about a tenth faster than across
  // them; the first piece ends at the first boundary after the range
  // start, or 2 bytes before it where the range starts 2 bytes into a
  // frame, so that every piece holds whole frames of the range.
  std::uint32_t tonext(std::uint64_t at) const {
    std::uint32_t n = piece - static_cast<std::uint32_t>(at % piece);
    n -= static_cast<std::uint32_t>((n + at - at_) % 4);
    return n == 0 ? piece : n;
  }

  struct slot {
    std::uint64_t at = 0;
    std::uint32_t got = 0;
    // The number of the piece in the slot plus one, once transformed.
    std::atomic<std::uint32_t> ready{0};
  };

  // Transforms the next piece read, if there is one that no thread has
  // taken; false when there was nothing to take.
  bool step() {
    std::uint32_t x = taken_.load();
    if (x >= posted_.load(std::memory_order_acquire) ||
        !taken_.compare_exchange_strong(x, x + 1)) {
      return false;
    }
    slot& b = slot_[x % slots];
    fn_(ctx_, buf_[x % slots], b.got, static_cast<std::uint32_t>(b.at - at_));
    change(b.ready, x + 1, mainsleeps_);
    return true;
  }

  // Tells the worker that something changed: a piece posted, or the end.
  void poke() {
    wake_.fetch_add(1);
    if (worksleeps_.load() != 0) {
      wake_.notify_all();
    }
  }

  std::FILE* fp_;
  std::uint64_t at_;
  std::uint64_t stop_;
  walk::piecefn fn_;
  void* ctx_;
  unsigned char* buf_[slots] = {};
  // at and got set by the calling thread before it counts the piece in
  // posted_; ready set by the thread that transformed it.
  slot slot_[slots];
  std::atomic<std::uint32_t> posted_{0};  // pieces read
  std::atomic<std::uint32_t> taken_{0};   // pieces taken to transform
  std::atomic<bool> quit_{false};
  std::atomic<std::uint32_t> wake_{0};  // the worker's poke count
  std::atomic<int> worksleeps_{0};
  std::atomic<int> mainsleeps_{0};
  bool lent_ = false;         // to the worker, which may be running it
  std::uint32_t number_ = 0;  // the ring's number at the worker
};

// The worker: one thread for the whole process, started by the first long
// walk and kept, each ring lent to it in turn. Starting a thread for every
// walk and joining it again cost a few tenths of a millisecond each, and a
// thread's end runs the C library's clean-up code, whose pages (some
// 200 KiB of them here) count in the resident memory of a run; a thread
// that lives until the process ends does neither. Everything it uses is
// static and trivially destroyed, so the process may end while it waits.
struct worker {
  std::atomic<ring*> job{nullptr};
  std::atomic<std::uint32_t> lent{0};      // rings lent so far
  std::atomic<std::uint32_t> returned{0};  // the last ring it is done with
  std::atomic<int> sleeps{0};              // the worker, waiting for a ring
  std::atomic<int> ownersleeps{0};         // a ring's owner, waiting for it
  bool started = false;
};
worker helper;

void serve() {
  // A thread starts with its creator's signal mask, which holds the
  // signals already while a file changes; held here for good, so that no
  // signal is ever delivered to this thread.
  holdsignals();
  std::uint32_t done = 0;
  for (;;) {
    waitchange(helper.lent, done, helper.sleeps);
    done = helper.lent.load();
    helper.job.load()->work();
    change(helper.returned, done, helper.ownersleeps);
  }
}

// Lends r to the worker, started on first use, and sets *number to the
// ring's number; false where there is no worker: on one processor it would
// only take turns with the calling thread, and a system that refuses a
// thread gets the walk on one.
bool lend(ring* r, std::uint32_t* number) {
  if (!helper.started) {
    if (os::processors() < 2) {
      return false;
    }
    try {
      std::thread(serve).detach();
    } catch (const std::system_error&) {
      return false;
    }
    helper.started = true;
  }
  helper.job.store(r);
  *number = helper.lent.load() + 1;
  change(helper.lent, *number, helper.sleeps);
  return true;
}

// Waits until the worker is done with ring number n (numbers wrap around
// with the count, one ring at a time).
void reclaim(std::uint32_t n) {
  waitchange(helper.returned, n - 1, helper.ownersleeps);
}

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
