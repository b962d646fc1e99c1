#include "edit.h"

#include "os.h"

void editargs(char* const* paths, int count) {
  bool filter = false;
  for (int i = 0; i < count; ++i) {
    filter = filter || isstd(paths[i]);
  }
  if (!filter) {
    return;
  }
  stdoutfile();
  if (count > 1) {
    fatal("- (a filter from standard input) must be the only file");
  }
}

std::vector<editfile> openedits(char* const* paths, int count,
                                unsigned char* buf, wavneed need,
                                const char* prog, bool viairf) {
  editargs(paths, count);
  std::vector<editfile> files;
  files.reserve(static_cast<std::size_t>(count));
  if (count == 1 && isstd(paths[0])) {
    editfile f;
    f.path = paths[0];
    f.filter = true;
    f.fp = opensource(f.path, "Open error");
    if (!wavreadforward(f.fp, buf, &f.w, &f.keep)) {
      fatal("file header error");
    }
    needformat(f.w, need, "the file", prog);
    files.push_back(f);
    return files;
  }
  std::vector<os::fileid> ids;
  for (int i = 0; i < count; ++i) {
    editfile f;
    f.path = paths[i];
    msgabout(count > 1 ? f.path : nullptr);
    // Each file is opened once, and its header read, its length measured
    // and its samples edited through that one stream, whatever its name
    // comes to mean meanwhile. With viairf a missing file or a pipe is
    // reported with irf's messages, as it always was.
    f.fp = openupdate(f.path, viairf);
    if (f.fp == nullptr) {
      fatal("Open error");
    }
    // A file named twice, by any spelling or link, would be edited twice.
    const os::fileid id = os::identify(f.fp);
    for (std::size_t j = 0; j < ids.size(); ++j) {
      if (os::same(ids[j], id)) {
        msgabout(nullptr);
        putmsg(files[j].path);
        putmsg(" and ");
        putmsg(f.path);
        fatal(" name the same file: it would be edited twice");
      }
    }
    ids.push_back(id);
    if (!wavread(f.fp, buf, &f.w)) {
      fatal("file header error");
    }
    needformat(f.w, need, "the file", prog);
    files.push_back(f);
  }
  msgabout(nullptr);
  return files;
}

void passbytes(std::FILE* in, std::uint64_t n, unsigned char* blk) {
  while (n > 0) {
    const std::uint32_t k =
        n < walk::block_size ? static_cast<std::uint32_t>(n) : walk::block_size;
    const std::uint32_t got = walk::readpiece(in, blk, k, "blkedit");
    putout(blk, got);
    if (got < k) {
      return;
    }
    n -= k;
  }
}

void passrest(std::FILE* in) {
  unsigned char* blk = mepo_malloc(walk::block_size);
  passbytes(in, UINT64_MAX, blk);
  mepo_free(blk);
}

void finishfilter(const wavinfo& w) {
  // The output is the input, byte for byte, so its fields stand where the
  // header read found them, counted from the output's first byte: not
  // always the file's, as standard output may have been opened to append,
  // or at an offset.
  const std::uint64_t total = putcount();
  const std::int64_t end = os::outputend();
  if (end < 0 || static_cast<std::uint64_t>(end) < total) {
    return;
  }
  const std::uint64_t start = static_cast<std::uint64_t>(end) - total;
  const auto patch = [start](std::int64_t at, std::uint64_t size) {
    unsigned char field[4];
    int2le(static_cast<std::int32_t>(size), field, 4);
    if (!os::outputat(field, 4, start + static_cast<std::uint64_t>(at))) {
      fatal("write error");
    }
  };
  // A data chunk that announced more than came was the last one, and holds
  // all that came after its start, every byte of which the filter edited.
  // One that announced 0 stays so: its filter edited nothing.
  const auto datastart = static_cast<std::uint64_t>(w.datastart);
  if (total >= datastart && total - datastart < w.datasize) {
    patch(w.sizeat, total - datastart);
  }
  const std::uint64_t body = total - wav::chunk_header;
  if (total >= wav::chunk_header && body <= UINT32_MAX &&
      (w.riffsize == 0 || w.riffsize > body)) {
    patch(wav::riff_size_at, body);
  }
}
