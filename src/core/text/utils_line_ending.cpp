/*
 * Classifies a byte buffer as text or binary and rewrites its line endings into one form, in a
 * heap buffer the converter owns. A conversion first clears the earlier results, then looks for a
 * byte-order mark, samples the endings to choose a target and makes one pass over the bytes. That
 * pass copies lazily: unchanged runs stay pending until an ending has to change, so a text already
 * in the target form allocates nothing.
 */
#include "core/text/utils_line_ending.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zuv {

TLineEndingConverter::~TLineEndingConverter() { std::free(dst_base); }

void TLineEndingConverter::init() {
  // Inside the class a plain free names the member function, so the library call needs std::.
  // Releasing here lets one converter be reused without leaking.
  std::free(dst_base);
  nb_crlf = nb_cr = nb_lf = nb_changed = 0;
  text_format = tf_binary;
  text_ending = Unknown_ending;
  dst_base = nullptr;
  dst_size = 0;
}

void TLineEndingConverter::free() { init(); }

TLineEnding TLineEndingConverter::find_ending(const char* src, const char* src_end, int nb_check) const {
  if (nb_check < 1) nb_check = 1;
  int crlf = 0;
  int lf = 0;
  int cr = 0;
  for (const char* p = src; p != nullptr && p < src_end; ++p) {
    if (*p == '\n') {
      if (++lf >= nb_check) return Unix_lf;
    } else if (*p == '\r') {
      if (p + 1 < src_end && p[1] == '\n') {
        // Steps over the LF, so that the pair is counted once and not again as a lone LF.
        ++p;
        if (++crlf >= nb_check) return Windows_crlf;
      } else if (++cr >= nb_check) {
        return Mac_cr;
      }
    }
  }
  if (crlf == 0 && lf == 0 && cr == 0) return Unknown_ending;
  if (crlf >= lf && crlf >= cr) return Windows_crlf;
  return lf >= cr ? Unix_lf : Mac_cr;
}

bool TLineEndingConverter::convert_line_ending(const char* src, const char* src_end, TLineEnding ending) {
  init();
  text_format = tf_ascii;
  const size_t length = src != nullptr && src_end > src ? static_cast<size_t>(src_end - src) : 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    text_format = tf_utf8;
  } else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    text_format = tf_utf16be;
    return false;
  } else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    text_format = tf_utf16le;
    return false;
  }
  // Three endings of one kind settle the detection even if another kind prevails later: three LF
  // followed by ten CR LF give Unix_lf.
  text_ending = find_ending(src, src_end, 3);
  const TLineEnding target = ending != Unknown_ending ? ending : text_ending;
  if (target == Unknown_ending) return true;
  const char* sequence = target == Windows_crlf ? "\r\n" : target == Unix_lf ? "\n" : "\r";
  const size_t sequence_length = target == Windows_crlf ? 2 : 1;

  size_t used = 0;
  size_t capacity = 0;
  const char* pending = src;  // first byte not yet copied to the output
  auto fail = [this] {
    std::free(dst_base);
    dst_base = nullptr;
    dst_size = 0;
    return false;
  };
  // Copies the pending bytes up to `upto`, then `extra` bytes.
  auto emit = [&](const char* upto, const char* extra, size_t extra_length) {
    const size_t copied = static_cast<size_t>(upto - pending);
    const size_t needed = copied + extra_length;
    if (used + needed > capacity) {
      // Reserving at least the source length at once means that an output shorter than its source
      // fits without growing again.
      const size_t grown = std::max(used + needed + 64, length);
      char* bigger = static_cast<char*>(std::realloc(dst_base, grown));
      // A failed realloc leaves the old block allocated, so dst_base must keep it until fail()
      // releases it.
      if (bigger == nullptr) return false;
      dst_base = bigger;
      capacity = grown;
    }
    if (copied != 0) std::memcpy(dst_base + used, pending, copied);
    if (extra_length != 0) std::memcpy(dst_base + used + copied, extra, extra_length);
    used += needed;
    return true;
  };

  for (const char* p = src; p < src_end;) {
    const auto b = static_cast<unsigned char>(*p);
    size_t ending_length = 0;
    bool rewrite = false;
    if (b == '\n') {
      ++nb_lf;
      ending_length = 1;
      rewrite = target != Unix_lf;
    } else if (b == '\r' && p + 1 < src_end && p[1] == '\n') {
      ++nb_crlf;
      ending_length = 2;
      rewrite = target != Windows_crlf;
    } else if (b == '\r') {
      ++nb_cr;
      ending_length = 1;
      rewrite = target != Mac_cr;
    } else if (b == '\t' || (b >= 32 && b != 127)) {
      ++p;
      continue;
    } else {
      text_format = tf_binary;
      std::free(dst_base);
      dst_base = nullptr;
      // Counts the bytes emitted so far; the run still pending before this byte is not included.
      dst_size = static_cast<int64_t>(used);
      return false;
    }
    if (rewrite) {
      if (!emit(p, sequence, sequence_length)) return fail();
      ++nb_changed;
      // Skips the source's own ending, two bytes for CR LF, since emit has already written its
      // replacement.
      pending = p + ending_length;
    }
    p += ending_length;
  }
  if (nb_changed > 0) {
    // Flushes the tail behind the last rewritten ending together with the terminator, which
    // dst_size leaves out.
    if (!emit(src_end, "", 1)) return fail();
    dst_size = static_cast<int64_t>(used - 1);
  }
  return true;
}

}  // namespace zuv
