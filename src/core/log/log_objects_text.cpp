// Text lines of events: a format with an owned copy of its arguments,
// rendered late; their JSON form and binary body.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/text/core_interfaces.h"
#include "core/text/guarded_fields.h"
#include "core/log/log_objects_classes.h"
#include "core/files/stream.h"

namespace zuv {

namespace {

using json = nlohmann::ordered_json;

// 8-bit texts are UTF-8 here; bytes that are not become U+FFFD, so that the
// JSON form always holds valid text.
std::string as_unicode(std::string_view bytes) { return utf16_to_utf8(utf8_to_utf16(bytes)); }

// Quotes inside the text are doubled, so say "hi" comes out as "say ""hi""". No other character is
// escaped, and line breaks stay as they are.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The kind goes under "t" as its number and the value under "v". Object, class and interface
// arguments get no "v" at all, which load_from_json turns into a null value for push_argument.
json argument_to_json(const TVarRec& arg) {
  json a = json::object();
  const uint8_t tag = varrec_kind(arg);
  a["t"] = tag;
  switch (tag) {
    case vtInteger: a["v"] = std::get<vtInteger>(arg); break;
    case vtBoolean: a["v"] = std::get<vtBoolean>(arg); break;
    case vtChar: a["v"] = as_unicode(std::string(1, std::get<vtChar>(arg).value)); break;
    case vtExtended: a["v"] = static_cast<double>(std::get<vtExtended>(arg)); break;
    case vtString: a["v"] = as_unicode(std::get<vtString>(arg).text); break;
    // The address is written as an unsigned number, which value_int reads back bit for bit even
    // when its top bit is set.
    case vtPointer: a["v"] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(std::get<vtPointer>(arg).value)); break;
    case vtPChar: {
      const char* p = std::get<vtPChar>(arg).text;
      // A null pointer and an empty text both give "" here, and push_argument turns either one
      // back into a null pointer.
      a["v"] = as_unicode(p ? p : "");
      break;
    }
    case vtWideChar: {
      const char16_t c = std::get<vtWideChar>(arg);
      a["v"] = utf16_to_utf8(std::u16string_view(&c, 1));
      break;
    }
    case vtPWideChar: {
      const char16_t* p = std::get<vtPWideChar>(arg).text;
      a["v"] = utf16_to_utf8(p ? std::u16string_view(p) : std::u16string_view());
      break;
    }
    case vtAnsiString: a["v"] = as_unicode(std::get<vtAnsiString>(arg)); break;
    // The scaled value counts ten-thousandths: 125000 is written as 12.5, and push_argument
    // multiplies it back.
    case vtCurrency: a["v"] = static_cast<double>(std::get<vtCurrency>(arg).scaled) / 10000.0; break;
    case vtVariant: {
      const TVariantValue* v = std::get<vtVariant>(arg).value;
      a["v"] = as_unicode(v ? variant_to_text(*v) : std::string());
      break;
    }
    case vtWideString: a["v"] = utf16_to_utf8(std::get<vtWideString>(arg).text); break;
    case vtInt64: a["v"] = std::get<vtInt64>(arg); break;
    case vtUnicodeString: a["v"] = utf16_to_utf8(std::get<vtUnicodeString>(arg)); break;
    default: break;  // object, class, interface: no value
  }
  return a;
}

// Unsigned has to be tested first, since is_number_integer is true for unsigned numbers too. An
// unsigned value above the int64 range wraps to a negative one with the same bits, so a pointer
// survives the round trip. Anything that is not a number gives 0.
int64_t value_int(const json& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound lies just below 2^63 (about 9.223e18), because converting a larger double to
    // int64_t is undefined. NaN, infinities and values past the bound become 0; 2.9 becomes 2.
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  return 0;
}
double value_number(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
std::string value_string(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// An argument of kind `tag` read back from its JSON value; kinds without a
// value (object, class, interface) and unknown kinds come back as Integer 0.
void push_argument(TVarRecArray& params, int64_t tag, const json& v) {
  // The pointers and views handed over below refer to these two locals, which end with this call.
  // Both are empty when the JSON value is missing or not a string.
  const std::string text = value_string(v);
  const std::u16string wide = utf8_to_utf16(text);
  switch (tag) {
    // A number outside the 32-bit range keeps its low 32 bits: 4294967295 becomes -1.
    case vtInteger: params.push_back(TVarRec(std::in_place_index<vtInteger>, static_cast<int32_t>(value_int(v)))); return;
    case vtBoolean: params.push_back(TVarRec(std::in_place_index<vtBoolean>, v.is_boolean() && v.get<bool>())); return;
    case vtChar:
      params.push_back(TVarRec(std::in_place_index<vtChar>, TArgAnsiChar{text.empty() ? '\0' : text[0]}));
      return;
    case vtExtended:
      params.push_back(TVarRec(std::in_place_index<vtExtended>, static_cast<long double>(value_number(v))));
      return;
    case vtString: params.push_back(TVarRec(std::in_place_index<vtString>, TArgShortString{text})); return;
    case vtPointer: {
      const auto address = static_cast<uintptr_t>(static_cast<uint64_t>(value_int(v)));
      params.push_back(TVarRec(std::in_place_index<vtPointer>, TArgPointer{reinterpret_cast<const void*>(address)}));
      return;
    }
    case vtPChar:
      params.push_back(TVarRec(std::in_place_index<vtPChar>, TArgPAnsiChar{text.empty() ? nullptr : text.c_str()}));
      return;
    case vtWideChar:
      params.push_back(TVarRec(std::in_place_index<vtWideChar>, wide.empty() ? u'\0' : wide[0]));
      return;
    case vtPWideChar:
      params.push_back(
          TVarRec(std::in_place_index<vtPWideChar>, TArgPWideChar{wide.empty() ? nullptr : wide.c_str()}));
      return;
    case vtAnsiString: params.push_back(TVarRec(std::in_place_index<vtAnsiString>, std::string_view(text))); return;
    case vtCurrency: {
      // Rounding matters because the product may land just beside the whole count, and a plain
      // cast would then cut it one too low. 12.5 gives 125000.
      const double scaled = std::nearbyint(value_number(v) * 10000.0);
      const int64_t n = std::isfinite(scaled) && std::fabs(scaled) < 9.2e18 ? static_cast<int64_t>(scaled) : 0;
      params.push_back(TVarRec(std::in_place_index<vtCurrency>, TArgCurrency{n}));
      return;
    }
    case vtVariant: {
      // Only the text of a variant was saved, so its earlier type does not come back: a variant
      // that held a number returns as one made from text.
      const TVariantValue variant = text;
      params.push_back(TVarRec(std::in_place_index<vtVariant>, TArgVariant{&variant}));
      return;
    }
    case vtWideString: params.push_back(TVarRec(std::in_place_index<vtWideString>, TArgWideString{wide})); return;
    case vtInt64: params.push_back(TVarRec(std::in_place_index<vtInt64>, value_int(v))); return;
    case vtUnicodeString:
      params.push_back(TVarRec(std::in_place_index<vtUnicodeString>, std::u16string_view(wide)));
      return;
    // A placeholder is pushed rather than nothing, so that the arguments behind it keep their
    // positions in the format.
    default: params.push_back(TVarRec(std::in_place_index<vtInteger>, 0)); return;
  }
}

// Kinds whose value is all there is: copied as they are.
bool plain_argument(const TVarRec& arg) {
  switch (varrec_kind(arg)) {
    case vtInteger: case vtBoolean: case vtChar: case vtExtended: case vtPointer: case vtObject:
    case vtClass: case vtWideChar: case vtCurrency: case vtInt64:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Arguments are kept inline only when they fit and each of them is plain; a single string among
// them sends the whole list to a TVarRecArray. An empty list stays inline with a count of 0.
TLogLineArgs::TLogLineArgs(std::span<const TVarRec> params) {
  TInline& in = std::get<TInline>(Fstore);
  if (params.size() <= in.items.size() && std::all_of(params.begin(), params.end(), plain_argument)) {
    std::copy(params.begin(), params.end(), in.items.begin());
    in.count = static_cast<uint8_t>(params.size());
  } else {
    // This assignment destroys the inline alternative, so `in` must not be used after it.
    Fstore = TVarRecArray(params);
  }
}

// The span points into this object and is valid only until the object is assigned to or destroyed.
// TLogTextFormatEntry therefore keeps FMrew locked for as long as it uses the span.
std::span<const TVarRec> TLogLineArgs::args() const {
  if (const TInline* in = std::get_if<TInline>(&Fstore)) return std::span<const TVarRec>(in->items.data(), in->count);
  return std::get<TVarRecArray>(Fstore).args();
}

// The plain text is rendered once and kept in Ftext until a store or load clears the flag. The
// translated text is built anew at each call and never kept. Both are returned as copies, so the
// caller needs no lock.
std::string TLogTextFormatEntry::render(bool translated) {
  if (translated) {
    std::shared_lock lock(FMrew);
    return render_locked(true);
  }
  // A line not rendered yet (most are asked first by the repeat check of a
  // new event) goes straight for the exclusive side.
  if (Ftext_rendered.load(std::memory_order_relaxed)) {
    // The check before the lock is only a hint: a store may have cleared the flag since, so it is
    // tested again. Ftext is read only under FMrew, which also provides the memory ordering, so
    // relaxed access to the flag is enough.
    std::shared_lock lock(FMrew);
    if (Ftext_rendered.load(std::memory_order_relaxed)) return Ftext;
  }
  std::unique_lock lock(FMrew);
  // Another thread may have rendered the line while this one waited for the lock.
  if (!Ftext_rendered.load(std::memory_order_relaxed)) {
    Ftext = render_locked(false);
    Ftext.shrink_to_fit();  // kept as long as the line: not the formatter's spare room
    Ftext_rendered.store(true, std::memory_order_relaxed);
  }
  return Ftext;
}

// The caller must hold FMrew, shared or exclusive; locking it again here could deadlock. A
// std::exception from translating or formatting becomes the text of the line instead of reaching
// whoever asked for it.
std::string TLogTextFormatEntry::render_locked(bool translated) {
  try {
    const std::string fmt = translated ? translate(Ffmt_str) : Ffmt_str;
    // Without arguments the format is the text itself and is not parsed, so whatever looks like a
    // placeholder stays as written.
    if (FParams.empty()) return fmt;
    return zuv::format(fmt, FParams.args());
  } catch (const std::exception& e) {
    try {
      // The dump shows the untranslated format, the exception's message and the arguments, one to
      // a line, so that a mismatch between them can be seen in the log.
      std::string out = "Log entry " + double_quoted(Ffmt_str) + " led to exception " + e.what() + "\n";
      out += "Param(s) dump (" + std::to_string(FParams.size()) + ")\n";
      for (const TVarRec& arg : FParams.args()) out += "  " + varrec_to_string(arg) + "\n";
      return out;
    } catch (const std::exception&) {
      // Building the dump can throw as well; the bare format is then the last resort.
      return Ffmt_str;
    }
  }
}

std::string TLogTextFormatEntry::Getformat_string() { return get_locked(FMrew, Ffmt_str); }

TVarRecArray TLogTextFormatEntry::Getparams() {
  // The copy has to be made under the lock, since a store on another thread would replace the
  // arguments the span points to.
  std::shared_lock lock(FMrew);
  return TVarRecArray(FParams.args());
}

// The check mark is no part of the rendered text, so Ftext stays valid and its flag is left alone.
void TLogTextFormatEntry::Setbool(bool value) {
  FChecked.store(value ? ECheckValue::cv_checkbox_with_check : ECheckValue::cv_white_square);
}

void TLogTextFormatEntry::store(std::string_view fmt) {
  std::unique_lock lock(FMrew);
  Ffmt_str = fmt;
  // Old arguments must go with the old format; otherwise render_locked would apply them to the new
  // one.
  FParams = {};
  Ftext_rendered = false;
}

void TLogTextFormatEntry::store(std::string_view fmt, std::span<const TVarRec> params) {
  // The arguments are copied before the lock is taken: readers do not wait for it, and if copying
  // throws the line is unchanged.
  TLogLineArgs copy(params);
  std::unique_lock lock(FMrew);
  Ffmt_str = fmt;
  FParams = std::move(copy);
  // Cleared under the same lock as the new format and arguments, so no reader gets the old text
  // for the new line.
  Ftext_rendered = false;
}

void TLogTextFormatEntry::save_to_json(json& O, bool /*embed_classname*/) {
  std::shared_lock lock(FMrew);
  O["fmt"] = Ffmt_str;
  json args = json::array();
  for (const TVarRec& arg : FParams.args()) args.push_back(argument_to_json(arg));
  O["a"] = std::move(args);
  O["c"] = static_cast<int>(FChecked.load());
}

// Elements that are not objects are skipped and later arguments move up: an object, a 5 and an
// object load as two arguments. A missing "a" gives a line without arguments.
void TLogTextFormatEntry::load_from_json(const json& O) {
  TVarRecArray params;
  if (const json* args = log_json_array(O, "a")) {
    for (const json& element : *args) {
      if (!element.is_object()) continue;
      // A shared null lets the choice below yield a reference in both cases, without copying the
      // JSON value.
      static const json kNone;
      const auto v = element.find("v");
      push_argument(params, log_json_int(element, "t"), v != element.end() ? *v : kNone);
    }
  }
  // Only the low byte counts, so 256 reads as 0. A value from kCheckValueCount up becomes
  // cv_nothing here, whereas load_inner throws for it.
  const auto checked = static_cast<uint8_t>(log_json_int(O, "c") & 0xFF);
  std::unique_lock lock(FMrew);
  Ffmt_str = log_json_string(O, "fmt");
  FParams = TLogLineArgs(std::move(params));
  Ftext_rendered = false;
  FChecked.store(checked < kCheckValueCount ? static_cast<ECheckValue>(checked) : ECheckValue::cv_nothing);
}

// The order is format, check byte, argument count, arguments, and load_inner depends on it. The
// lock is held throughout, so that the count matches the arguments that follow.
void TLogTextFormatEntry::save_inner(TStream& S) {
  std::shared_lock lock(FMrew);
  S.write_ebml_str(Ffmt_str);
  S.check_write8(static_cast<uint8_t>(FChecked.load()));
  S.write_ebml(static_cast<uint64_t>(FParams.size()));
  for (const TVarRec& arg : FParams.args()) write_varrec(S, arg);
}

// Everything is read into locals first, so a damaged or short stream that makes a read throw
// leaves the line as it was.
void TLogTextFormatEntry::load_inner(TStream& S) {
  std::string fmt;
  S.read_ebml_str(fmt);
  const uint8_t checked = S.read8();
  // Tested before the cast to ECheckValue. The byte is already consumed, hence Position() - 1 in
  // the message: with the position at 42, the byte at 41 is named.
  if (checked >= kCheckValueCount)
    throw EReadError("Damaged log text line: glyph " + std::to_string(checked) + " at offset " +
                     std::to_string(S.Position() - 1));
  uint64_t count = 0;
  S.read_ebml(count);
  log_check_count(S, count, 1);  // every argument has at least its tag byte
  TVarRecArray params;
  for (uint64_t i = 0; i < count; ++i) {
    TOwnedVarRec arg;
    read_varrec(S, arg);
    params.push_back(std::move(arg));
  }
  std::unique_lock lock(FMrew);
  Ffmt_str = std::move(fmt);
  FParams = TLogLineArgs(std::move(params));
  Ftext_rendered = false;
  FChecked.store(static_cast<ECheckValue>(checked));
}

// The type id here and the one in Load have to stay the same, or saved lines would no longer be
// matched to this class.
void TLogTextFormatEntry::save_to_stream(TStream& S, bool write_header) {
  log_save_object(*this, S, write_header, kTypeId_TLogTextFormatEntry, "TLogTextFormatEntry");
}

bool TLogTextFormatEntry::Load(const TBinLogHeader& header, TStream* src, ILogTextFormatEntryPtr& inst) {
  return log_load_object(header, src, kTypeId_TLogTextFormatEntry, inst,
                         [] { return std::make_shared<TLogTextFormatEntry>(); });
}

ILogTextFormatEntryPtr new_log_text_entry() { return log_make_shared<TLogTextFormatEntry>(); }

}  // namespace zuv
