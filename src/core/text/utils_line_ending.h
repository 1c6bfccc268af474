// Text format and line-ending detection and conversion of 8-bit text buffers.
#pragma once

#include <cstdint>

namespace zuv {

enum TTextFormat : uint8_t { tf_binary, tf_ascii, tf_utf8, tf_utf16be, tf_utf16le };

enum TLineEnding : uint8_t {
  Unknown_ending,
  Windows_crlf,  // CR LF
  Unix_lf,       // LF
  Mac_cr,        // CR
};

// Tells text from binary data, recognises a byte-order mark, finds the line
// ending a text uses and rewrites every line ending into one form, in a
// buffer of its own. Each conversion replaces the results of the previous one.
struct TLineEndingConverter {
  int32_t nb_crlf = 0;     // line endings of each kind met by the last conversion
  int32_t nb_cr = 0;
  int32_t nb_lf = 0;
  int32_t nb_changed = 0;  // line endings the last conversion rewrote
  TTextFormat text_format = tf_binary;
  TLineEnding text_ending = Unknown_ending;  // the ending detected in the source
  // The converted text, zero-terminated, owned; null when nothing was rewritten.
  char* dst_base = nullptr;
  int64_t dst_size = 0;  // bytes in dst_base, the terminating zero not counted

  TLineEndingConverter() = default;
  ~TLineEndingConverter();
  TLineEndingConverter(const TLineEndingConverter&) = delete;
  TLineEndingConverter& operator=(const TLineEndingConverter&) = delete;

  // Every field back to zero; a buffer held is released.
  void init();
  void free();

  // The ending of [src, src_end): as soon as one kind has been met `nb_check`
  // times (at least 1) that kind; otherwise the most frequent one (ties go to
  // CR LF, then LF, then CR); Unknown_ending without any line ending. A CR at
  // the very end counts as a lone CR.
  TLineEnding find_ending(const char* src, const char* src_end, int nb_check) const;

  // Rewrites every line ending of [src, src_end) into `ending` (the detected
  // one when Unknown_ending). True for text (ASCII or UTF-8 with its mark,
  // which stays part of the text); dst_base then holds the result when at least
  // one line ending changed. False for binary data (a byte 0..8, 11, 12,
  // 14..31 or 127; dst_size tells how far the conversion got), for a UTF-16
  // byte-order mark (text_format tf_utf16be / tf_utf16le, nothing converted)
  // and when memory runs out; dst_base is null then.
  bool convert_line_ending(const char* src, const char* src_end, TLineEnding ending);
};

}  // namespace zuv
