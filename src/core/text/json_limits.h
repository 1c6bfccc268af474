// The one reader of JSON text: every document the program reads (a file, a
// message, another program's output, an answer of a web service) is parsed
// here, within a limit on how deeply it nests. No other code parses JSON
// (the test json_single_reader holds src/ to that).
//
// The reader builds the document bottom-up: nothing is built, copied or
// destroyed by recursion, and an ordered object's members are gathered
// before the object is made, so it never copies its earlier members as it
// grows, and a member named twice is found without a search through all the
// others (the later value replaces the earlier one, at the earlier one's
// place). Its time is linear in the text (n log n for the members of a
// sorted object).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv {

// How deeply any document of the program nests at most, with room: records
// of records, lists of records, a log's groups. A reader of documents of a
// known, shallower shape passes its own limit.
inline constexpr int kJsonMaxDepth = 64;

enum class EJsonRead : uint8_t {
  jr_ok,
  jr_not_json,  // no JSON text (or, unless only the leading value is read, more than one value)
  jr_too_deep,  // nests deeper than the limit
};

struct TJsonReadOptions {
  // The outermost array or object is level 1; a scalar document has none.
  int max_depth = kJsonMaxDepth;
  // Comments ("//" to the line's end, "/* */") are taken as blanks.
  bool ignore_comments = false;
  // Only the first value of the text is read; what follows it is not looked at.
  bool leading_value = false;
};

// "no JSON", "nested deeper than 64 levels": why a document was refused.
std::string json_refusal_text(EJsonRead result, const TJsonReadOptions& options = {});

namespace json_detail {

template <class T>
struct TIsOrderedMap : std::false_type {};
template <class... A>
struct TIsOrderedMap<nlohmann::ordered_map<A...>> : std::true_type {};

// The SAX handler that builds the document; see the file's comment.
template <class Json>
class TBoundedBuilder {
public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;
  using object_t = typename Json::object_t;

  explicit TBoundedBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t& v) { return add(Json(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(string_t& k) {
    levels_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    failed_ = true;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool failed() const { return failed_; }
  Json& root() { return root_; }

private:
  // An ordered object's members are gathered, then moved in at its end: its
  // own list copies its earlier members whenever it grows, and finds a
  // repeated name only by looking at all of them. A sorted object is a tree
  // of nodes and is filled in place, as arrays are.
  static constexpr bool kGathered = TIsOrderedMap<object_t>::value;

  // One open array or object.
  struct TLevel {
    Json value;                                      // the array or object, filled in place
    std::vector<std::pair<string_t, Json>> members;  // a gathered object's members, in order
    string_t key;                                    // the member whose value comes next
    std::unordered_map<string_t, size_t> index;      // their names, once there are many
  };
  // Gathered objects of up to this many members are searched for a
  // repeated name member by member.
  static constexpr size_t kIndexFrom = 16;

  bool open(typename Json::value_t type) {
    if (static_cast<int>(levels_.size()) >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    levels_.emplace_back().value = Json(type);
    return true;
  }

  bool close() {
    TLevel& level = levels_.back();
    if constexpr (kGathered) {
      if (level.value.is_object()) {
        auto& object = level.value.template get_ref<object_t&>();
        object.reserve(level.members.size());
        // Every name is there once: the members go in as they are, without
        // the search of the object's own emplace.
        for (auto& [name, member] : level.members) object.emplace_back(std::move(name), std::move(member));
      }
    }
    Json value = std::move(level.value);
    levels_.pop_back();
    return add(std::move(value));
  }

  bool add(Json&& value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return true;
    }
    TLevel& level = levels_.back();
    if (level.value.is_array()) {
      level.value.push_back(std::move(value));
      return true;
    }
    if constexpr (!kGathered) {
      level.value.template get_ref<object_t&>()[std::move(level.key)] = std::move(value);
    } else {
      auto& members = level.members;
      size_t at = members.size();
      if (members.size() < kIndexFrom) {
        for (size_t i = 0; i < members.size(); ++i)
          if (members[i].first == level.key) at = i;
      } else {
        if (level.index.empty())
          for (size_t i = 0; i < members.size(); ++i) level.index.emplace(members[i].first, i);
        const auto [it, added] = level.index.emplace(level.key, members.size());
        if (!added) at = it->second;
      }
      if (at < members.size())
        members[at].second = std::move(value);
      else
        members.emplace_back(std::move(level.key), std::move(value));
    }
    return true;
  }

  const int max_depth_;
  std::deque<TLevel> levels_;
  Json root_;
  bool too_deep_ = false;
  bool failed_ = false;
};

}  // namespace json_detail

// Reads `text` into `doc`. Anything but jr_ok leaves `doc` discarded
// (is_discarded()).
template <class Json>
EJsonRead read_json(std::string_view text, Json& doc, const TJsonReadOptions& options = {}) {
  json_detail::TBoundedBuilder<Json> builder(options.max_depth);
  const bool read = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                    !options.leading_value, options.ignore_comments);
  if (!read || builder.failed() || builder.too_deep()) {
    doc = Json(Json::value_t::discarded);
    return builder.too_deep() ? EJsonRead::jr_too_deep : EJsonRead::jr_not_json;
  }
  doc = std::move(builder.root());
  return EJsonRead::jr_ok;
}

}  // namespace zuv
