// Binary bodies and JSON forms of events, groups and roots.
//
// Body of an event: uid (varint), kind (1 byte), flags (16 bits), 2 reserved
// bytes, then the members whose flag bit is set, in this order:
//   bit 0 when (double)        bit 5 category (string)   bit 10 extra data
//   bit 1 creation ticks       bit 6 repeat count        bit 11 text lines
//   bit 2 last ticks           bit 7 thread id           bit 12 file reference
//   bit 3 parent uid           bit 8 tag (8 bytes)
//   bit 4 context uid          bit 9 stopwatch (24 bytes)
// A group adds its discard set (16 bits), id, header and footer; the root its
// indentation and its 48 glyphs. Fixed-width numbers are little-endian.
#include <cstring>
#include <iterator>
#include <mutex>

#include "core/text/encodings.h"
#include "core/text/enum_texts.h"
#include "core/log/log_objects_classes.h"
#include "core/files/stream.h"

namespace zuv {

namespace {

using json = nlohmann::ordered_json;

// These bit numbers are part of the stored form: renumbering one would make existing bodies read
// wrongly. The writer tests each flag in the order in which the reader expects the members.
enum : uint16_t {
  kHasWhen = 1u << 0,
  kHasWhenTicks = 1u << 1,
  kHasLastTicks = 1u << 2,
  kHasParent = 1u << 3,
  kHasContext = 1u << 4,
  kHasCategory = 1u << 5,
  kHasRepeat = 1u << 6,
  kHasThread = 1u << 7,
  kHasOpaque = 1u << 8,
  kHasChrono = 1u << 9,
  kHasExtra = 1u << 10,
  kHasTexts = 1u << 11,
  kHasFileUri = 1u << 12,
};

// Two 8-byte stamps and a 4-byte running mark fill 20 bytes; the last four stay zero.
constexpr size_t kChronoBytes = 24;

// A varint that must fit: a value the form cannot hold is a write error, not
// a body with a hole in it.
void put_varint(TStream& S, uint64_t value) {
  if (S.write_ebml(value) == 0) throw EWriteError("Log body: value " + std::to_string(value) + " beyond varint range");
}
void put_signed_varint(TStream& S, int64_t value) {
  if (S.write_ebml(value) == 0) throw EWriteError("Log body: value " + std::to_string(value) + " beyond varint range");
}

// The bit pattern is stored instead of a decimal text, so the value comes back bit for bit.
void put_double(TStream& S, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  S.check_write64_be(bits);
}
double get_double(TStream& S) {
  const uint64_t bits = S.read64_be();
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::array<uint8_t, kChronoBytes> chrono_bytes(const THRChrono& c) {
  std::array<uint8_t, kChronoBytes> out{};
  // Writes the lowest byte first: 0x0102 at offset 8 puts 02 in byte 8 and 01 in byte 9.
  const auto put = [&out](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<uint64_t>(c.FStart_time.Ticks), 8);
  put(8, static_cast<uint64_t>(c.FTotal_time.Ticks), 8);
  put(16, static_cast<uint32_t>(c.FRunning), 4);
  return out;
}
THRChrono chrono_from_bytes(const uint8_t* in) {
  const auto get = [in](size_t at, int n) {
    uint64_t v = 0;
    // Each byte is widened before the shift, since shifting a plain int by 32 or more is
    // undefined.
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(in[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
  };
  // Outside data: a stopwatch reads its span from now, so its stamps are
  // kept where that span fits.
  const auto stamp = [](uint64_t v) { return std::clamp<int64_t>(static_cast<int64_t>(v), 0, kLogLoadedTicksLimit); };
  THRChrono c;
  c.FStart_time.Ticks = stamp(get(0, 8));
  c.FTotal_time.Ticks = stamp(get(8, 8));
  // Whatever non-zero number was stored becomes 1, so FRunning holds just 0 or 1 after a load.
  c.FRunning = get(16, 4) != 0 ? 1 : 0;
  return c;
}

// Turning the byte into a Tlog_kind is left until the range has been checked. The kind byte has
// already been read at that point, which is why the reported offset is the position less one.
Tlog_kind checked_kind(TStream& S, uint8_t ordinal) {
  if (ordinal >= kLogKindCount)
    throw EReadError("Damaged log body: event kind " + std::to_string(ordinal) + " at offset " +
                     std::to_string(S.Position() - 1));
  return static_cast<Tlog_kind>(ordinal);
}

std::string get_string(TStream& S) {
  std::string s;
  S.read_ebml_str(s);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// JSON members read without raising.

namespace {
// The pointer refers into O itself, so it is valid only while O lives and is not changed. A
// missing key and a value that is not an object both give null, which lets the readers below fall
// back to a default.
const json* member(const json& O, const char* key) {
  if (!O.is_object()) return nullptr;
  const auto it = O.find(key);
  return it == O.end() ? nullptr : &*it;
}
}  // namespace

int64_t log_json_int(const json& O, const char* key) {
  const json* v = member(O, key);
  if (!v) return 0;
  // is_number_integer is true of unsigned numbers as well, so these are taken first. A value above
  // the signed range wraps to a negative one, which log_json_uint turns back. A fraction or a text
  // gives 0.
  if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
  if (v->is_number_integer()) return v->get<int64_t>();
  return 0;
}
// The round trip through the signed form loses nothing: 18446744073709551615 becomes -1 and then
// 18446744073709551615 again.
uint64_t log_json_uint(const json& O, const char* key) { return static_cast<uint64_t>(log_json_int(O, key)); }
double log_json_number(const json& O, const char* key) {
  const json* v = member(O, key);
  // Whole numbers are accepted too, so a time stored as 45000 reads as 45000.0.
  return v && v->is_number() ? v->get<double>() : 0.0;
}
std::string log_json_string(const json& O, const char* key) {
  const json* v = member(O, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}
// Null stands for both a missing member and one of another type, so callers can loop over the
// result after a single test.
const json* log_json_array(const json& O, const char* key) {
  const json* v = member(O, key);
  return v && v->is_array() ? v : nullptr;
}

// ---------------------------------------------------------------------------
// Events.

void TLogEvent::save_inner(TStream& S) {
  // Asked before FMrew is taken, so this event's lock is not held while the parent is looked up.
  const ILogGroupPtr parent = Getparent();
  std::shared_lock lock(FMrew);
  // A live parent's uid wins. Without one, the number kept by an earlier load_inner is written
  // again, so an event loaded outside its tree keeps its link when saved.
  const uint32_t parent_uid = parent ? parent->Getuid() : Fparent_group_uid.load();
  const uint32_t context_uid = FContext ? FContext->Getuid() : Fcontext_uid;
  // The atomics are read once into locals. Reading them again for the write could find a value
  // that no longer agrees with the flag already set.
  const uint32_t repeat = FRepeat_count.load();
  const uint64_t thread_id = Fthread_id.load();
  // A member equal to its zero or empty default gets no flag and takes no space; load_inner then
  // leaves that member untouched. Flags and members are taken under one lock, so they describe the
  // same state.
  uint16_t flags = 0;
  if (Fwhen != 0.0) flags |= kHasWhen;
  if (Fwhen_ticks != 0) flags |= kHasWhenTicks;
  if (Flast_ticks != 0) flags |= kHasLastTicks;
  if (parent_uid != 0) flags |= kHasParent;
  if (context_uid != 0) flags |= kHasContext;
  if (!FCategory.empty()) flags |= kHasCategory;
  if (repeat != 0) flags |= kHasRepeat;
  if (thread_id != 0) flags |= kHasThread;
  const TExtra& x = extra_or_none();
  if (x.opaque != 0) flags |= kHasOpaque;
  if (x.chrono.FStart_time.Ticks != 0) flags |= kHasChrono;
  if (!x.data.empty()) flags |= kHasExtra;
  if (!FTexts.empty()) flags |= kHasTexts;
  if (!x.file_uri.empty()) flags |= kHasFileUri;

  put_signed_varint(S, Nmuid.load());
  S.check_write8(static_cast<uint8_t>(Flog_type.load()));
  // The flags go out ahead of the members because the reader needs them to know what follows. A
  // new member belongs at the end with a free bit, or the existing ones move.
  S.check_write16_be(flags);
  S.check_write_reserved(2);
  if (flags & kHasWhen) put_double(S, Fwhen);
  if (flags & kHasWhenTicks) S.check_write64_be(static_cast<uint64_t>(Fwhen_ticks));
  if (flags & kHasLastTicks) S.check_write64_be(static_cast<uint64_t>(Flast_ticks));
  if (flags & kHasParent) put_varint(S, parent_uid);
  if (flags & kHasContext) put_signed_varint(S, context_uid);
  if (flags & kHasCategory) S.write_ebml_str(FCategory);
  if (flags & kHasRepeat) put_signed_varint(S, repeat);
  if (flags & kHasThread) put_varint(S, thread_id);
  if (flags & kHasOpaque) S.check_write64_be(static_cast<uint64_t>(x.opaque));
  if (flags & kHasChrono) {
    const auto bytes = chrono_bytes(x.chrono);
    S.check_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  if (flags & kHasExtra) {
    // The length goes first, since the bytes themselves have no end mark.
    put_varint(S, x.data.size());
    S.check_write(x.data.data(), static_cast<int64_t>(x.data.size()));
  }
  if (flags & kHasTexts) {
    put_varint(S, FTexts.size());
    for (const ILogTextFormatEntryPtr& t : FTexts) t->save_to_stream(S, false);
  }
  if (flags & kHasFileUri) S.write_ebml_str(x.file_uri);
}

// Fills a new object: members whose flag is clear keep the values they had. The exclusive lock is
// held for the whole read. If the stream fails part of the way, the members read so far stay set,
// so the object should be dropped.
void TLogEvent::load_inner(TStream& S) {
  std::unique_lock lock(FMrew);
  uint32_t uid = 0;
  S.read_ebml(uid);
  // Uid, kind and flags are read into locals first, so a damaged kind throws before the event is
  // changed.
  const Tlog_kind kind = checked_kind(S, S.read8());
  const uint16_t flags = S.read16_be();
  S.check_read_reserved(2);
  Nmuid.store(uid);
  Flog_type.store(kind);
  if (flags & kHasWhen) Fwhen = get_double(S);
  if (flags & kHasWhenTicks) Fwhen_ticks = log_loaded_ticks(static_cast<int64_t>(S.read64_be()));
  if (flags & kHasLastTicks) Flast_ticks = log_loaded_ticks(static_cast<int64_t>(S.read64_be()));
  if (flags & kHasParent) {
    uint32_t parent_uid = 0;
    S.read_ebml(parent_uid);
    // Just the number is kept here; the group it names is not looked up, and save_inner can write
    // the number back as it is.
    Fparent_group_uid.store(parent_uid);
  }
  if (flags & kHasContext) S.read_ebml(Fcontext_uid);
  if (flags & kHasCategory) FCategory = get_string(S);
  if (flags & kHasRepeat) {
    uint32_t repeat = 0;
    S.read_ebml(repeat);
    FRepeat_count.store(repeat);
  }
  if (flags & kHasThread) {
    uint64_t thread_id = 0;
    S.read_ebml(thread_id);
    Fthread_id.store(thread_id);
  }
  if (flags & kHasOpaque) extra().opaque = static_cast<uintptr_t>(S.read64_be());
  if (flags & kHasChrono) {
    uint8_t bytes[kChronoBytes];
    S.check_read(bytes, sizeof bytes);
    extra().chrono = chrono_from_bytes(bytes);
  }
  if (flags & kHasExtra) {
    uint64_t count = 0;
    S.read_ebml(count);
    // The count is outside data and resize would allocate whatever it asks for, so the check has
    // to come first, at one byte for each element.
    log_check_count(S, count, 1);
    std::vector<uint8_t>& data = extra().data;
    data.resize(static_cast<size_t>(count));
    S.check_read(data.data(), static_cast<int64_t>(count));
  }
  if (flags & kHasTexts) {
    uint64_t count = 0;
    S.read_ebml(count);
    log_check_count(S, count, 3);  // a line is at least its format's length, its glyph and its count
    // The lines are collected aside and assigned together, so a line that fails to load does not
    // leave FTexts with part of the list.
    std::vector<ILogTextFormatEntryPtr> texts;
    texts.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
      auto entry = std::make_shared<TLogTextFormatEntry>();
      entry->load_inner(S);
      texts.push_back(std::move(entry));
    }
    FTexts.assign(texts.begin(), texts.end());
  }
  if (flags & kHasFileUri) extra().file_uri = get_string(S);
}

// Groups and roots too: the body is virtual.
void TLogEvent::save_to_stream(TStream& S, bool write_header) {
  log_save_object(*this, S, write_header, TypeId(), ClassName());
}

bool TLogEvent::Load(const TBinLogHeader& header, TStream* src, ILogEventPtr& inst) {
  // The factory makes the empty object that log_load_object fills; the type id is the one an
  // event's record carries.
  return log_load_object(header, src, kTypeId_TLogEvent, inst, [] { return CreateEmpty(); });
}

void TLogEvent::save_event_json(json& O) {
  // As in save_inner, the parent is asked before this event's lock is taken.
  const ILogGroupPtr parent = Getparent();
  std::shared_lock lock(FMrew);
  O["uid"] = Nmuid.load();
  O["log_type"] = static_cast<int>(Flog_type.load());
  O["when"] = Fwhen;
  O["when_ticks"] = Fwhen_ticks;
  O["last_ticks"] = Flast_ticks;
  if (FContext) O["context_uid"] = FContext->Getuid();
  O["category"] = FCategory;
  // The array is written even when there are no lines, unlike the members at the end of this
  // method, which are left out when they have nothing to tell.
  json texts = json::array();
  for (const ILogTextFormatEntryPtr& t : FTexts) {
    json line = json::object();
    t->save_to_json(line, false);
    texts.push_back(std::move(line));
  }
  O["texts"] = std::move(texts);
  O["repeat_count"] = FRepeat_count.load();
  O["thread_id"] = Fthread_id.load();
  const TExtra& x = extra_or_none();
  O["opaque"] = static_cast<uint64_t>(x.opaque);
  if (x.chrono.Elapsed().Ticks > 0) {
    // The same 24-byte layout as in the binary body, which makes 32 base64 characters.
    const auto bytes = chrono_bytes(x.chrono);
    O["chrono"] = base64_encode(bytes);
  }
  if (!x.data.empty()) O["extra_data"] = base64_encode(x.data);
  if (parent) O["group_uid"] = parent->Getuid();
}

void TLogEvent::load_event_json(const json& O) {
  // Everything is read and looked up first; the lock is taken only to store,
  // so that the root's lookups may visit this very event.
  const auto uid = static_cast<uint32_t>(log_json_uint(O, "uid"));
  const int64_t kind = log_json_int(O, "log_type");
  const double when = log_json_number(O, "when");
  const int64_t when_ticks = log_loaded_ticks(log_json_int(O, "when_ticks"));
  const int64_t last_ticks = log_loaded_ticks(log_json_int(O, "last_ticks"));
  const std::string category = log_json_string(O, "category");
  // Keeps the low 32 bits: a stored 4294967297 would read as 1. The uid and the lookups below are
  // narrowed in the same way.
  const auto repeat = static_cast<uint32_t>(log_json_uint(O, "repeat_count"));
  const uint64_t thread_id = log_json_uint(O, "thread_id");
  const auto opaque = static_cast<uintptr_t>(log_json_uint(O, "opaque"));
  // The lines are built before the lock as well, so a line that throws leaves the event as it was.
  std::vector<ILogTextFormatEntryPtr> texts;
  if (const json* lines = log_json_array(O, "texts")) {
    for (const json& line : *lines) {
      auto entry = new_log_text_entry();
      entry->load_from_json(line);
      texts.push_back(std::move(entry));
    }
  }
  bool have_chrono = false;
  THRChrono chrono;
  const std::string chrono_text = log_json_string(O, "chrono");
  if (!chrono_text.empty()) {
    std::vector<uint8_t> bytes;
    // Both tests must hold, because chrono_from_bytes reads fixed offsets without knowing the
    // length. A text that fails either one is ignored and the stopwatch the event has stays in
    // place.
    if (base64_decode_str(chrono_text, bytes) && bytes.size() == kChronoBytes) {
      chrono = chrono_from_bytes(bytes.data());
      have_chrono = true;
    }
  }
  std::vector<uint8_t> extra;
  // Text that does not decode counts as no extra data; it does not stop the load.
  if (!base64_decode_str(log_json_string(O, "extra_data"), extra)) extra.clear();

  bool have_root = false;
  ILogContextPtr context;
  ILogGroupPtr parent;
  ILogRootPtr root;
  // Uids can be turned into objects only through a root. Without one, have_root stays false and
  // the store below leaves the context and the parent alone.
  if (find_root(root)) {
    have_root = true;
    const auto contexts = root->Getcontext_dictionary();
    const auto context_uid = static_cast<uint32_t>(log_json_uint(O, "context_uid"));
    if (contexts && context_uid != 0) contexts->find(context_uid, context);
    const std::string context_name = log_json_string(O, "context");
    // The name is a second way to the context, tried when the uid is 0 or finds nothing.
    if (contexts && !context && !context_name.empty()) contexts->find(context_name, context, true);
    root->find_group(static_cast<uint32_t>(log_json_uint(O, "group_uid")), parent);
  }

  std::unique_lock lock(FMrew);
  Nmuid.store(uid);
  // The range is tested on the full 64-bit number, before the cast could shorten it. An unknown
  // kind becomes LK_UNDEFINED here, whereas the binary form throws.
  Flog_type = kind >= 0 && kind < kLogKindCount ? static_cast<Tlog_kind>(kind) : Tlog_kind::LK_UNDEFINED;
  Fwhen = when;
  Fwhen_ticks = when_ticks;
  Flast_ticks = last_ticks;
  // With a root, a lookup that found nothing stores null, so an old context or parent does not
  // survive the load.
  if (have_root) {
    FContext = context;
    Fparent_group.store(parent);
  }
  FCategory = category;
  FRepeat_count.store(repeat);
  Fthread_id.store(thread_id);
  FTexts.assign(texts.begin(), texts.end());
  // An existing extra block is entered even when nothing was read, because its old opaque value
  // and data must be replaced. Without such a block and with nothing to store, none is asked for.
  if (opaque != 0 || have_chrono || !extra.empty() || Fextra) {
    TExtra& x = this->extra();
    x.opaque = opaque;
    if (have_chrono) x.chrono = chrono;
    x.data = std::move(extra);
  }
}

void TLogEvent::save_json_members(json& O) { save_event_json(O); }

// Groups and roots too: the members are virtual.
void TLogEvent::save_to_json(json& O, bool embed_classname) {
  if (!embed_classname) {
    save_json_members(O);
    return;
  }
  // The embedded form is an object with one member, named by ClassName(), that holds all the
  // others. load_from_json looks for the members directly in the object it gets, so a caller must
  // unwrap this form first.
  json inner = json::object();
  save_json_members(inner);
  O[ClassName()] = std::move(inner);
}

void TLogEvent::load_from_json(const json& O) { load_event_json(O); }

// ---------------------------------------------------------------------------
// Groups.

void TLogGroup::save_inner(TStream& S) {
  // The base takes and releases FMrew itself, so the lock below must come after this call. The two
  // parts are therefore written under separate locks.
  TLogEvent::save_inner(S);
  std::shared_lock lock(FMrew);
  S.check_write16_be(Fdiscard.load().bits);
  S.write_ebml_str(Nmgroup_id);
  S.write_ebml_str(Fheader);
  S.write_ebml_str(Ffooter);
}

void TLogGroup::load_inner(TStream& S) {
  TLogEvent::load_inner(S);
  Tlog_kinds discard;
  // For example 0xC005 becomes 0x0005.
  discard.bits = static_cast<uint16_t>(S.read16_be() & 0x3FFF);  // bits 14 and 15 name no kind
  std::string group_id = get_string(S);
  std::string header = get_string(S);
  std::string footer = get_string(S);
  // The texts are read before the lock is taken: a stream that ends early leaves the group's own
  // four members as they were, although the event part is already loaded.
  std::unique_lock lock(FMrew);
  Fdiscard.store(discard);
  Nmgroup_id = std::move(group_id);
  Fheader = std::move(header);
  Ffooter = std::move(footer);
}

bool TLogGroup::Load(const TBinLogHeader& header, TStream* src, ILogGroupPtr& inst) {
  return log_load_object(header, src, kTypeId_TLogGroup, inst, [] { return Create(""); });
}

void TLogGroup::save_json_members(json& O) {
  // Called directly, not through save_json_members, which is this very method for a group. It must
  // finish before the lock below, as it takes FMrew itself.
  save_event_json(O);
  std::shared_lock lock(FMrew);
  O["discard"] = set_to_string(Fdiscard.load(), false);
  O["group_id"] = Nmgroup_id;
  O["header"] = Fheader;
  O["footer"] = Ffooter;
}

void TLogGroup::load_from_json(const json& O) {
  // Also resolves the parent through the root, when there is one, before the children are built.
  load_event_json(O);
  Tlog_kinds discard;
  string_to_set(discard, log_json_string(O, "discard"));
  std::vector<ILogGroupPtr> groups;
  std::vector<ILogEventPtr> events;
  if (const json* children = log_json_array(O, "events")) {
    for (const json& child : *children) {
      // A child of any other class, or without one, is read as a group, which in turn reads its
      // own "events". The children are complete before this group's lock is taken.
      if (log_json_string(child, "class") == "TLogEvent") {
        auto e = TLogEvent::CreateEmpty();
        e->load_from_json(child);
        events.push_back(std::move(e));
      } else {
        auto g = TLogGroup::CreateEmpty();
        g->load_from_json(child);
        // A sub-group belongs in both lists: FLogEvents keeps its place among the events,
        // FLoggroups is what select and sort descend through. The copy comes before the move,
        // which empties g.
        groups.push_back(g);
        events.push_back(std::move(g));
      }
    }
  }
  std::unique_lock lock(FMrew);
  Fdiscard.store(discard);
  Nmgroup_id = log_json_string(O, "group_id");
  Fheader = log_json_string(O, "header");
  Ffooter = log_json_string(O, "footer");
  FLoggroups = std::move(groups);
  // The sub-groups have just been replaced, so an index made from the old ones no longer fits.
  group_index_stale();
  FLogEvents.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

// ---------------------------------------------------------------------------
// Roots: the group's JSON form (the root adds no members of its own there),
// the group's body followed by the indentation and the glyphs.

void TLogRoot::save_inner(TStream& S) {
  TLogGroup::save_inner(S);
  std::shared_lock lock(FMrew);
  put_signed_varint(S, Fgroup_indent);
  // The reader takes exactly this many pairs, so the loop below must write the same number.
  put_varint(S, kCheckValueCount);
  for (size_t i = 0; i < Fcheck_string.size(); ++i) {
    // Each glyph carries its index, so the reader places it by number and does not depend on the
    // order of the pairs.
    put_varint(S, i);
    S.write_ebml_str(Fcheck_string[i]);
  }
}

void TLogRoot::load_inner(TStream& S) {
  TLogGroup::load_inner(S);
  int32_t indent = 0;
  S.read_ebml_signed(indent);
  uint64_t count = 0;
  S.read_ebml(count);
  log_check_count(S, count, 2);  // an index and a string length at least
  // All pairs are read before the lock is taken, so a failing stream changes neither the
  // indentation nor the glyphs.
  std::vector<std::pair<uint64_t, std::string>> pairs;
  pairs.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t index = 0;
    S.read_ebml(index);
    pairs.emplace_back(index, get_string(S));
  }
  std::unique_lock lock(FMrew);
  Fgroup_indent = indent;
  // An index beyond the array is dropped, a repeated one takes the later text, and a glyph that is
  // not mentioned keeps the text it has.
  for (auto& [index, text] : pairs)
    if (index < Fcheck_string.size()) Fcheck_string[index] = std::move(text);
}

bool TLogRoot::Load(const TBinLogHeader& header, TStream* src, ILogRootPtr& inst) {
  return log_load_object(header, src, kTypeId_TLogRoot, inst, [] { return Create(); });
}

}  // namespace zuv
