// ffprobe's output as a tree of sections, and its copy into records by field
// name.
//
// ffprobe's default writer prints sections as "[NAME]" ... "[/NAME]" around
// "key=value" lines; keys of sub-objects carry a prefix ("DISPOSITION:default",
// "TAG:language"). A section keeps its values (keys lower-cased), its tags
// and its child sections:
//
//   auto root = new_ffprobe_section("probe");
//   root->parse_array(lines);            // true when every section was closed
//   tffmpeg_source_info info;
//   int32_t assigned = root->rtti_assignto(info);
//
// The default writer prints tag values as they are, so a tag holding line
// breaks can forge sections. Probes of source files therefore read ffprobe's
// JSON writer (ffprobe_json_args) and turn it into the same tree with
// new_ffprobe_section_from_json; the sectioned text stays for outputs that
// hold no file metadata (versions, pixel formats).
//
// A section has no lock: one thread builds and reads a tree at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/owned_fd.h"
#include "core/text/type_descriptors.h"
#include "tessaro_app/v1/tessaro_interfaces.h"

namespace pellora {

class Iffprobe_section;
using Pffprobe_section = std::shared_ptr<Iffprobe_section>;

class Iffprobe_section {
public:
  virtual ~Iffprobe_section() = default;

  virtual std::string section_name() const = 0;
  // Copies: the children in the order they opened, the values in the order
  // their keys were first set, the tags in order.
  virtual std::vector<Pffprobe_section> sections() const = 0;
  virtual std::vector<std::pair<std::string, std::string>> values() const = 0;
  virtual std::vector<Tffmpeg_tag> tags() const = 0;
  // Empties the name, values and tags, clears every child and drops them.
  virtual void clear() = 0;
  // A new child section, appended to the children.
  virtual Pffprobe_section add_section(std::string_view name) = 0;
  // Stores a value. "N/A" is ignored (false). A prefixed key ("PREFIX:name")
  // whose value reads as a Boolean adds the name to (or, when false, removes
  // it from) the comma-separated set stored under the prefix; with any other
  // value it becomes the tag (name, value). Keys and names are lower-cased.
  virtual bool set_value(std::string_view key, std::string_view value) = 0;
  // Whether the key (for a prefixed key: its prefix), lower-cased, is stored.
  virtual bool have_value(std::string_view key) const = 0;

  // The section that receives the next line: a child for "[NAME]", the parent
  // for "[/NAME]" (none at a root), else this one after storing "key=value".
  virtual Pffprobe_section parse_line(std::string_view line) = 0;
  // Clears this section, names it after the path and parses the file; true
  // when it could be read and every section was closed.
  virtual bool parse_file(std::string_view path) = 0;
  // Parses the lines from this section on; true when every section was closed.
  virtual bool parse_array(const std::vector<std::string>& lines) = 0;

  // Copies the section into `target` by field name: integer, float, Boolean,
  // set, text and character fields from the value of their name, records
  // from the first child section of their name, "tags" from the tags,
  // "side_datas" from the "SIDE_DATA" children and other lists from the
  // children named after the field without its plural "s" ("streams" from
  // "STREAM"). A text target receives the values as "key=value" lines.
  // Answers how many values were assigned (0 for a text), -1 for a target of
  // another kind.
  virtual int32_t rtti_assignto(void* target, const zuv::TTypeInfo& type) = 0;
  template <class T>
  int32_t rtti_assignto(T& target) {
    return rtti_assignto(&target, zuv::type_info_of<T>());
  }

  // Typed lookups of a value by name (case ignored); false when it is missing
  // or does not convert.
  virtual bool have_boolean(std::string_view name, bool& value) const = 0;
  virtual bool have_int(std::string_view name, int32_t& value) const = 0;
  virtual bool have_int64(std::string_view name, int64_t& value) const = 0;
  // Adds the members named in the stored list to `set` (a TEnumSet of that
  // type); false when a name selects none (the others are still added).
  virtual bool have_set(std::string_view name, void* set, const zuv::TTypeInfo& set_type) const = 0;
  virtual bool have_single(std::string_view name, float& value) const = 0;
  virtual bool have_double(std::string_view name, double& value) const = 0;
  virtual bool have_string(std::string_view name, std::string& value) const = 0;
  // Appends the children of that name (case ignored); with `recursive` the
  // matches inside each matching child come before it. True when any matched.
  virtual bool have_sections(std::string_view name, std::vector<Pffprobe_section>& list,
                             bool recursive) const = 0;
};

// A new root section.
Pffprobe_section new_ffprobe_section(std::string_view name);

// The output arguments that make ffprobe print JSON with every field,
// unknown values included, as its default writer does.
inline const std::vector<std::string> ffprobe_json_args = {"-of", "json", "-show_optional_fields", "always"};

// The section tree of ffprobe's JSON output: "format" gives the child
// FORMAT; the arrays "streams", "programs", "chapters", "packets" and
// "frames" one child STREAM, PROGRAM... per element ("packets_and_frames" by
// each element's "type"); "error" the child ERROR; a program's "streams" its
// STREAM children. In a section, "disposition" members are stored as
// "DISPOSITION:name" values, "tags" members become tags (names lower-cased,
// values as they are), "side_data_list" elements SIDE_DATA children, other
// scalars values in their JSON text and other nested values their compact
// JSON text. None when the text is not one complete JSON object, or nests
// deeper than 16 levels.
Pffprobe_section new_ffprobe_section_from_json(std::string_view text, std::string_view name = {});

// Reads a file with ffprobe (`ffprobe` its path): "-v error", the JSON
// writer, then `options` (what to show and the input). False with the
// reason when ffprobe cannot read it; else the record, and in `errors` what
// ffprobe complained of while it read. `timeout_ms` bounds the run. ffprobe
// is handed `files` (files it reads as "/dev/fd/N").
bool read_with_ffprobe(const std::string& ffprobe, const std::vector<std::string>& options, int64_t timeout_ms,
                       tffmpeg_source_info& info, std::vector<std::string>& errors, std::string& problem,
                       std::vector<zuv::TOwnedFd> files = {});

// A source's length is what a player plays of it: from its first time stamp
// to the end of its last packet. ffprobe gives some containers' durations
// as their end on the time line instead (Matroska as FFmpeg writes it, MP4
// with an edit list that starts late), others as lengths (Matroska parts
// mkvmerge links), which a file that starts late tells apart only by where
// its last packet ends. Such a source is read at its end: the options
// that make ffprobe show the packets from its last key frame on.
extern const std::vector<std::string> kPlayedEndOptions;
// Whether the probe result is of a source that must be read at its end to
// know its length: a container whose durations may count from the time
// line's zero, starting late.
bool length_needs_the_end(const Tffmpeg_format_info& format);
// The end on the time line of the packets ffprobe showed (kPlayedEndOptions);
// 0 when none has a time.
double played_end(const std::vector<Tffmpeg_packet_info>& packets);
// The seconds of a stream's "DURATION" tag (Matroska's "HH:MM:SS.nnnnnnnnn",
// hours from 0 up); false for any other text.
bool tag_duration_seconds(std::string_view text, double& seconds);
// Makes the durations of the probe result lengths, for a source that must
// be read at its end: the format's from `end` (the last packet's, 0 when it
// could not be read: then the streams' own lengths, or FFmpeg's way of
// writing Matroska, tell), each stream's that has only its "DURATION" tag
// from that tag read as the format's duration was.
void take_played_lengths(tffmpeg_source_info& info, double end);

}  // namespace pellora
