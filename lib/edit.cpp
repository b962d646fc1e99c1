#include "edit.h"

#include <tuple>

#include "file.h"

std::vector<editfile> openedits(char* const* paths, int count,
                                unsigned char* buf, wavneed need,
                                const char* prog, bool viairf) {
  std::vector<editfile> files;
  files.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    editfile f;
    f.path = paths[i];
    msgabout(count > 1 ? f.path : nullptr);
    if (viairf) {
      // Only irf's message matters here: a missing file is reported as it
      // always was. The size the walk takes comes from the header read on
      // the stream it edits, so were the file replaced between the two
      // opens, the size would still belong to the file being rewritten.
      std::ignore = irf(f.path, wav::data_size_at);
    }
    f.fp = openwav(f.path, "rb+", buf, "file header error", &f.w);
    needformat(f.w, need, "the file", prog);
    files.push_back(f);
  }
  msgabout(nullptr);
  return files;
}
