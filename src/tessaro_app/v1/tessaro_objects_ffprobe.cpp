#include "tessaro_app/v1/tessaro_objects_ffprobe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "core/text/enum_texts.h"
#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/json_limits.h"
#include "core/files/path_utils.h"
#include "core/files/stream.h"
#include "core/process/os_runapp.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_text_numbers.h"
#include "tessaro_app/v1/tessaro_objects_bluray.h"

namespace pellora {

namespace {

using zuv::TTypeInfo;

constexpr int64_t kParseBlockSize = 131072;

bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_text(const std::string& a, std::string_view b) {
  return zuv::TRawByteStringHelper::Same(a, std::string(b), true);
}

std::vector<std::string> split_names(const std::string& set) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= set.size()) {
    const size_t comma = set.find(',', start);
    const size_t end = comma == std::string::npos ? set.size() : comma;
    if (end > start) names.push_back(set.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

class TFfprobeSection final : public Iffprobe_section, public std::enable_shared_from_this<TFfprobeSection> {
public:
  explicit TFfprobeSection(std::string_view name, const std::shared_ptr<TFfprobeSection>& parent = nullptr)
      : name_(name), parent_(parent) {}
  // A tree of any depth goes without recursion.
  ~TFfprobeSection() override { release_children(false); }

  std::string section_name() const override { return name_; }
  std::vector<Pffprobe_section> sections() const override { return {children_.begin(), children_.end()}; }
  std::vector<std::pair<std::string, std::string>> values() const override {
    write_flag_sets();
    return values_;
  }
  std::vector<Tffmpeg_tag> tags() const override { return tags_; }

  void clear() override {
    clear_own();
    release_children(true);
  }

  Pffprobe_section add_section(std::string_view name) override { return add_child(name); }

  bool set_value(std::string_view key, std::string_view value) override {
    if (value == "N/A") return false;
    const size_t colon = key.find(':', 1);
    if (colon != std::string_view::npos) {
      const std::string prefix = zuv::ascii_lower(key.substr(0, colon));
      const std::string name = zuv::ascii_lower(key.substr(colon + 1));
      bool flag = false;
      if (!zuv::text_to_boolean(value, flag)) {
        tags_.push_back({name, std::string(value)});
        return true;
      }
      flag_set(prefix).set(name, flag);
      return true;
    }
    const std::string lower = zuv::ascii_lower(key);
    // A plain value of a prefix replaces its set; the next flag starts from it.
    flags_.erase(lower);
    store(lower, std::string(value));
    return true;
  }

  bool have_value(std::string_view key) const override {
    const size_t colon = key.find(':', 1);
    const std::string_view k = colon != std::string_view::npos ? key.substr(0, colon) : key;
    return find(zuv::ascii_lower(k)) != nullptr;
  }

  Pffprobe_section parse_line(std::string_view line) override {
    line = trim(line);
    if (line.empty()) return shared_from_this();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view inner = line.substr(1, line.size() - 2);
      if (!inner.empty() && inner.front() == '/') {
        end_flag_sets();
        return parent_.lock();
      }
      return add_child(inner);
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      set_value(line, {});
    else
      set_value(trim(line.substr(0, eq)), line.substr(eq + 1));
    return shared_from_this();
  }

  bool parse_array(const std::vector<std::string>& lines) override {
    Pffprobe_section current = shared_from_this();
    for (const std::string& line : lines) {
      current = current->parse_line(line);
      if (!current) return false;
    }
    return current.get() == this;
  }

  bool parse_file(std::string_view path) override {
    clear();
    name_ = std::string(path);
    std::unique_ptr<zuv::TStream> stream;
    if (!zuv::TFile::ROStream(path, stream, zuv::ESharePolicy::SHARE_ACCEPT_WRITERS, false) || !stream)
      return false;
    Pffprobe_section current = shared_from_this();
    std::string pending;  // the start of a line that the last block did not end
    std::vector<char> block(kParseBlockSize);
    for (;;) {
      const int64_t n = stream->Read(block.data(), kParseBlockSize);
      if (n <= 0) break;
      size_t start = 0;
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        if (block[i] != '\r' && block[i] != '\n') continue;
        pending.append(block.data() + start, i - start);
        start = i + 1;
        if (pending.empty()) continue;  // a run of line ends ends one line
        current = current->parse_line(pending);
        pending.clear();
        if (!current) return false;
      }
      pending.append(block.data() + start, static_cast<size_t>(n) - start);
    }
    // ffprobe ends its output with a line break; a last line without one is
    // parsed all the same.
    if (!pending.empty()) current = current->parse_line(pending);
    return current.get() == this;
  }

  int32_t rtti_assignto(void* target, const TTypeInfo& type) override {
    if (type.kind == zuv::TTypeKind::tkUString) {
      write_flag_sets();
      std::string text;
      for (const auto& [key, value] : values_) {
        if (!text.empty()) text += "\r\n";
        text += key + "=" + value;
      }
      *static_cast<std::string*>(target) = std::move(text);
      return 0;
    }
    if (type.kind != zuv::TTypeKind::tkRecord) return -1;
    int32_t count = 0;
    for (const zuv::TFieldInfo& f : type.fields) count += assign_field(f, f.Address(target));
    return count;
  }

  bool have_boolean(std::string_view name, bool& value) const override {
    const std::string* text = lookup(name);
    return text && zuv::text_to_boolean(*text, value);
  }
  bool have_int(std::string_view name, int32_t& value) const override {
    const std::string* text = lookup(name);
    return text && zuv::text_to_int32(*text, value);
  }
  bool have_int64(std::string_view name, int64_t& value) const override {
    const std::string* text = lookup(name);
    return text && zuv::text_to_int64(*text, value);
  }
  bool have_set(std::string_view name, void* set, const TTypeInfo& set_type) const override {
    const std::string* text = lookup(name);
    return text && zuv::string_to_set(set, &set_type, "[" + *text + "]");
  }
  bool have_single(std::string_view name, float& value) const override {
    double d = 0;
    if (!have_double(name, d)) return false;
    value = static_cast<float>(d);
    return true;
  }
  bool have_double(std::string_view name, double& value) const override {
    const std::string* text = lookup(name);
    return text && zuv::text_to_float(*text, value);
  }
  bool have_string(std::string_view name, std::string& value) const override {
    const std::string* text = lookup(name);
    if (!text) return false;
    value = *text;
    return true;
  }

  bool have_sections(std::string_view name, std::vector<Pffprobe_section>& list, bool recursive) const override {
    bool found = false;
    for (const auto& child : children_) {
      if (!same_text(child->name_, name)) continue;
      if (recursive) child->have_sections(name, list, true);
      list.push_back(child);
      found = true;
    }
    return found;
  }

  // The section has ended: its flag sets are written into its values, and
  // a later flag starts from what they hold.
  void end_flag_sets() {
    write_flag_sets();
    flags_.clear();
  }

  // Used by the JSON converter: tags are taken as they are.
  void add_tag(std::string name, std::string value) { tags_.push_back({std::move(name), std::move(value)}); }
  std::shared_ptr<TFfprobeSection> add_child(std::string_view name) {
    auto child = std::make_shared<TFfprobeSection>(name, shared_from_this());
    children_.push_back(child);
    return child;
  }

private:
  void clear_own() {
    name_.clear();
    values_.clear();
    flags_.clear();
    changed_flags_.clear();
    index_.clear();
    tags_.clear();
    parent_.reset();
  }

  // Lets go of the children one level after the other, without recursion
  // (an output of 100,000 nested sections is no deeper for this): with
  // `clear_all` every section below is cleared, held elsewhere or not;
  // otherwise only sections nobody else holds are taken apart (their own
  // destructor would do the same, a level deeper each time).
  void release_children(bool clear_all) {
    std::vector<std::shared_ptr<TFfprobeSection>> pending = std::move(children_);
    children_.clear();
    while (!pending.empty()) {
      std::shared_ptr<TFfprobeSection> section = std::move(pending.back());
      pending.pop_back();
      if (!clear_all && section.use_count() > 1) continue;
      if (clear_all) section->clear_own();
      for (auto& child : section->children_) pending.push_back(std::move(child));
      section->children_.clear();
    }
  }

  const std::string* find(const std::string& key) const {
    write_flag_sets();
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &values_[it->second].second;
  }
  const std::string* lookup(std::string_view name) const { return find(zuv::ascii_lower(name)); }

  // The names of a prefix's flags as they are set, one at a time: each flag
  // costs the same however many came before it, and the set is written as
  // its comma-separated text into the prefix's value when a reader looks.
  // It answers what rewriting that text at each flag would: the first of a
  // name held twice is taken off, a name added goes to the end, and an
  // empty name is written after the others until the next flag.
  struct TFlagSet {
    std::vector<std::string> names;  // in the order they came
    std::vector<bool> held;          // names[i] is still in the set
    std::unordered_map<std::string, std::deque<size_t>> at;  // where each name is held, first first
    bool empty_last = false;
    bool changed = false;

    void add(const std::string& name) {
      at[name].push_back(names.size());
      names.push_back(name);
      held.push_back(true);
    }
    void set(const std::string& name, bool flag) {
      empty_last = false;
      changed = true;
      if (name.empty()) {
        empty_last = flag;
        return;
      }
      auto it = at.find(name);
      const bool present = it != at.end() && !it->second.empty();
      if (flag && !present) add(name);
      if (!flag && present) {
        held[it->second.front()] = false;
        it->second.pop_front();
      }
    }
    std::string text() const {
      std::string joined;
      bool first = true;
      for (size_t i = 0; i < names.size(); ++i) {
        if (!held[i]) continue;
        if (!first) joined += ',';
        joined += names[i];
        first = false;
      }
      if (empty_last && !first) joined += ',';
      return joined;
    }
  };

  // The set of `prefix`, made from what the prefix holds when it has none
  // (a value no set of its own waits to replace).
  TFlagSet& flag_set(const std::string& prefix) {
    auto it = flags_.find(prefix);
    if (it == flags_.end()) {
      TFlagSet set;
      if (const auto at = index_.find(prefix); at != index_.end())
        for (const std::string& name : split_names(values_[at->second].second)) set.add(name);
      else
        store(prefix, std::string());  // its place among the values
      it = flags_.emplace(prefix, std::move(set)).first;
    }
    if (!it->second.changed) changed_flags_.push_back(prefix);
    it->second.changed = true;
    return it->second;
  }

  // Writes the sets changed since the last write, and only those.
  void write_flag_sets() const {
    for (const std::string& prefix : changed_flags_) {
      const auto it = flags_.find(prefix);
      if (it == flags_.end() || !it->second.changed) continue;  // replaced by a value, or written already
      it->second.changed = false;
      values_[index_.at(prefix)].second = it->second.text();
    }
    changed_flags_.clear();
  }

  void store(const std::string& key, std::string value) {
    const auto [it, added] = index_.emplace(key, values_.size());
    if (added)
      values_.emplace_back(key, std::move(value));
    else
      values_[it->second].second = std::move(value);
  }

  std::shared_ptr<TFfprobeSection> first_child(std::string_view name) const {
    for (const auto& child : children_)
      if (same_text(child->name_, name)) return child;
    return nullptr;
  }

  // Copies one field; how many values it took.
  int32_t assign_field(const zuv::TFieldInfo& f, void* field) {
    const TTypeInfo& type = f.type();
    switch (field_class(type)) {
      case EFieldClass::fc_integer: {
        int32_t v = 0;
        if (!have_int(f.name, v)) return 0;
        set_integer_field(field, type, v);
        return 1;
      }
      case EFieldClass::fc_int64: {
        int64_t v = 0;
        if (!have_int64(f.name, v)) return 0;
        set_integer_field(field, type, v);
        return 1;
      }
      case EFieldClass::fc_float: {
        double v = 0;
        if (!have_double(f.name, v)) return 0;
        if (type.float_type == zuv::TFloatType::ftSingle)
          *static_cast<float*>(field) = static_cast<float>(v);
        else if (type.float_type == zuv::TFloatType::ftDouble)
          *static_cast<double*>(field) = v;
        else
          *static_cast<long double*>(field) = v;
        return 1;
      }
      case EFieldClass::fc_boolean:
      case EFieldClass::fc_enum: {
        bool v = false;
        if (!have_boolean(f.name, v)) return 0;
        set_integer_field(field, type, v ? 1 : 0);
        return 1;
      }
      case EFieldClass::fc_set:
        return have_set(f.name, field, type) ? 1 : 0;
      case EFieldClass::fc_text:
        return have_string(f.name, *static_cast<std::string*>(field)) ? 1 : 0;
      case EFieldClass::fc_char: {
        std::string v;
        if (!have_string(f.name, v)) return 0;
        // An empty value gives the character 0.
        if (type.kind == zuv::TTypeKind::tkWChar) {
          const std::u16string units = zuv::utf8_to_utf16(v);
          *static_cast<char16_t*>(field) = units.empty() ? u'\0' : units.front();
        } else {
          *static_cast<char*>(field) = v.empty() ? '\0' : v.front();
        }
        return 1;
      }
      case EFieldClass::fc_record: {
        const auto child = first_child(f.name);
        return child ? child->rtti_assignto(field, type) : 0;
      }
      case EFieldClass::fc_array:
        ZUV_ASSERT(false, "ToDo");
        return 0;
      case EFieldClass::fc_bytes:
      case EFieldClass::fc_list:
        assign_list(f, field);
        return 0;
      case EFieldClass::fc_other:
        return 0;
    }
    return 0;
  }

  void assign_list(const zuv::TFieldInfo& f, void* field) {
    const TTypeInfo& type = f.type();
    const std::string name = zuv::ascii_lower(f.name);
    const bool of_tags = type.ElementType() == &zuv::type_info_of<Tffmpeg_tag>();
    if (name == "tags" && of_tags) {
      *static_cast<std::vector<Tffmpeg_tag>*>(field) = tags_;
      return;
    }
    if (name == "side_datas" && of_tags) {
      std::vector<Pffprobe_section> sides;
      if (!have_sections("SIDE_DATA", sides, false)) return;
      auto& list = *static_cast<std::vector<Tffmpeg_tag>*>(field);
      list.clear();
      for (size_t i = 0; i < sides.size(); ++i) {
        list.push_back({"side_data_index", std::to_string(i)});
        for (auto& [key, value] : sides[i]->values()) list.push_back({key, value});
      }
      return;
    }
    std::string singular = name;
    if (!singular.empty() && singular.back() == 's') {
      singular.pop_back();
      singular = zuv::ascii_upper(singular);
    }
    std::vector<Pffprobe_section> matches;
    if (!have_sections(singular, matches, false)) return;
    const TTypeInfo& element = *type.ElementType();
    type.array.resize(field, 0);
    type.array.resize(field, matches.size());
    for (size_t i = 0; i < matches.size(); ++i) matches[i]->rtti_assignto(type.array.element(field, i), element);
  }

  std::string name_;
  std::weak_ptr<TFfprobeSection> parent_;
  // In the order keys were first set; a prefix's flag set is written into
  // its value when a reader looks (write_flag_sets).
  mutable std::vector<std::pair<std::string, std::string>> values_;
  std::unordered_map<std::string, size_t> index_;  // key -> position in values_
  mutable std::unordered_map<std::string, TFlagSet> flags_;
  mutable std::vector<std::string> changed_flags_;  // the prefixes of the sets changed since the last write
  std::vector<Tffmpeg_tag> tags_;
  std::vector<std::shared_ptr<TFfprobeSection>> children_;
};

// --- ffprobe's JSON writer

using json = nlohmann::ordered_json;  // keeps ffprobe's order of members

std::string scalar_text(const json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

void fill_member(TFfprobeSection& section, const std::string& key, const json& value, bool is_program);

void add_element(TFfprobeSection& parent, std::string_view name, const json& element) {
  const auto child = parent.add_child(name);
  if (!element.is_object()) return;
  for (const auto& [key, value] : element.items()) fill_member(*child, key, value, name == "PROGRAM");
  child->end_flag_sets();
}

void fill_member(TFfprobeSection& section, const std::string& key, const json& value, bool is_program) {
  if (key == "tags" && value.is_object()) {
    for (const auto& [name, tag] : value.items()) section.add_tag(zuv::ascii_lower(name), scalar_text(tag));
  } else if (key == "disposition" && value.is_object()) {
    for (const auto& [name, flag] : value.items()) section.set_value("DISPOSITION:" + name, scalar_text(flag));
  } else if (key == "side_data_list" && value.is_array()) {
    for (const json& element : value) add_element(section, "SIDE_DATA", element);
  } else if (is_program && key == "streams" && value.is_array()) {
    for (const json& element : value) add_element(section, "STREAM", element);
  } else if (value.is_structured()) {
    section.set_value(key, value.dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    section.set_value(key, scalar_text(value));
  }
}

// Members of the top level that hold sections: an object, or an array of one
// section per element.
struct TRootSection {
  const char* member;
  const char* section;
  bool list;
};
constexpr TRootSection kRootSections[] = {
    {"format", "FORMAT", false},   {"error", "ERROR", false},     {"streams", "STREAM", true},
    {"programs", "PROGRAM", true}, {"chapters", "CHAPTER", true}, {"packets", "PACKET", true},
    {"frames", "FRAME", true}};

const TRootSection* root_section(const std::string& key, const json& value) {
  for (const TRootSection& r : kRootSections)
    if (key == r.member && (r.list ? value.is_array() : value.is_object())) return &r;
  return nullptr;
}

}  // namespace

Pffprobe_section new_ffprobe_section(std::string_view name) { return std::make_shared<TFfprobeSection>(name); }

Pffprobe_section new_ffprobe_section_from_json(std::string_view text, std::string_view name) {
  // ffprobe nests a few levels (a program's stream's side data); a deeper
  // document is no probe.
  zuv::TJsonReadOptions options;
  options.max_depth = 16;
  json doc;
  if (zuv::read_json(text, doc, options) != zuv::EJsonRead::jr_ok || !doc.is_object()) return nullptr;
  auto root = std::make_shared<TFfprobeSection>(name);
  for (const auto& [key, value] : doc.items()) {
    if (const TRootSection* r = root_section(key, value)) {
      if (!r->list)
        add_element(*root, r->section, value);
      else
        for (const json& element : value) add_element(*root, r->section, element);
    } else if (key == "packets_and_frames" && value.is_array()) {
      // Elements of either kind, told apart by their "type".
      for (const json& element : value) {
        std::string kind;
        if (element.is_object()) {
          const auto type = element.find("type");
          if (type != element.end()) kind = zuv::ascii_upper(scalar_text(*type));
        }
        add_element(*root, kind, element);
      }
    } else {
      fill_member(*root, key, value, false);
    }
  }
  return root;
}

namespace {

// The line without the blanks it ends with.
std::string trimmed(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace

bool read_with_ffprobe(const std::string& ffprobe, const std::vector<std::string>& options, int64_t timeout_ms,
                       tffmpeg_source_info& info, std::vector<std::string>& errors, std::string& problem,
                       std::vector<zuv::TOwnedFd> files) {
  info = tffmpeg_source_info{};
  errors.clear();
  std::vector<std::string> args = {ffprobe, "-hide_banner", "-v", "error"};
  args.insert(args.end(), ffprobe_json_args.begin(), ffprobe_json_args.end());
  args.insert(args.end(), options.begin(), options.end());
  const auto app = zuv::create_run_app(args, "", "");
  app->Setrecord_stdout(true);
  app->Setrecord_stderr(true);
  app->Setstderr_to_stdout(false);
  app->Setline_split(true);
  app->Setend_with_program(true);
  app->Setrun_timeout(static_cast<uint32_t>(std::clamp<int64_t>(timeout_ms, 1000, 24 * 3600 * 1000)));
  for (zuv::TOwnedFd& file : files) app->pass_descriptor(std::move(file));
  const bool ran = app->run(false);
  std::string text;
  for (const std::string& line : app->getstdout_rec()) text += line;
  const auto root = new_ffprobe_section_from_json(text, options.empty() ? std::string() : options.back());
  std::string reason;
  std::vector<Pffprobe_section> sections;
  if (root && root->have_sections("ERROR", sections, false)) sections.front()->have_string("string", reason);
  for (const std::string& line : app->getstderr_rec())
    if (!trimmed(line).empty()) errors.push_back(trimmed(line));
  if (!ran || !root || !reason.empty()) {
    if (reason.empty() && !errors.empty()) reason = errors.back();
    if (reason.empty()) reason = zuv::format("ffprobe exit code %d", static_cast<int32_t>(app->getexit_code()));
    problem = reason;
    return false;
  }
  root->rtti_assignto(info);
  root->clear();
  return true;
}


// Far past the end of any source: ffprobe seeks to the last key frame.
const std::vector<std::string> kPlayedEndOptions = {"-read_intervals", "999999999", "-show_entries",
                                                    "packet=stream_index,pts_time,dts_time,duration_time"};

namespace {

// A start that puts the end of the time line clearly apart from the
// length: less is within what the output check allows anyway.
constexpr double kLateStart = 0.5;

bool counts_from_zero_maybe(const std::string& format_name) {
  for (const std::string& name : zuv::TRawByteStringHelper::Split(format_name, ","))
    if (name == "matroska" || name == "webm" || name == "mov" || name == "mp4") return true;
  return false;
}

}  // namespace

bool tag_duration_seconds(std::string_view text, double& seconds) {
  // The hours, then the rest as a time of day within the first hour.
  const size_t colon = text.find(':');
  int64_t hours = 0;
  double within = 0;
  if (colon == std::string_view::npos || colon == 0 ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                   [](char c) { return c >= '0' && c <= '9'; }) ||
      !zuv::text_to_int64(text.substr(0, colon), hours) || hours > 1000000 ||
      !clock_text_seconds("0" + std::string(text.substr(colon)), within))
    return false;
  seconds = static_cast<double>(hours) * 3600 + within;
  return true;
}

bool length_needs_the_end(const Tffmpeg_format_info& format) {
  return counts_from_zero_maybe(format.format_name) && format.start_time >= kLateStart && format.duration > 0;
}

double played_end(const std::vector<Tffmpeg_packet_info>& packets) {
  double end = 0;
  for (const Tffmpeg_packet_info& packet : packets)
    end = std::max(end, std::max(packet.pts_time, packet.dts_time) + std::max(0.0, packet.duration_time));
  return end;
}

void take_played_lengths(tffmpeg_source_info& info, double end) {
  Tffmpeg_format_info& format = info.format;
  if (!length_needs_the_end(format)) return;
  const double start = format.start_time;
  const double duration = format.duration;
  // The streams' own lengths, where ffprobe knows them (MP4's).
  double own = 0;
  for (const Tffmpeg_stream_info& stream : info.streams)
    if (stream.codec_type == "video" || stream.codec_type == "audio") own = std::max(own, stream.duration);
  // Whether the durations count from the time line's zero: nearer to the
  // end than to the length.
  const auto from_zero_for = [&](double length) {
    return std::fabs(duration - (start + length)) < std::fabs(duration - length);
  };
  double length = 0;
  bool from_zero = false;
  if (end > start) {
    length = end - start;
    from_zero = from_zero_for(length);
  } else if (own > 0) {
    length = own;
    from_zero = from_zero_for(length);
  } else {
    // FFmpeg, which writes most Matroska files, ends their time line at
    // their duration: a duration within the start is a length.
    from_zero = duration > start;
    length = from_zero ? duration - start : duration;
  }
  if (length <= 0) return;
  format.duration = length;
  for (Tffmpeg_stream_info& stream : info.streams) {
    Tffmpeg_tag tag;
    double tagged = 0;
    if (stream.duration > 0 || !stream.have_tag("DURATION", tag) || !tag_duration_seconds(tag.value, tagged)) continue;
    const double own_length = from_zero ? tagged - stream.start_time : tagged;
    if (own_length > 0) stream.duration = own_length;
  }
}

}  // namespace pellora
