/*
 * Keeps the original texts and the references to the places that use them. Originals are built
 * from property values, source captures or JSON; each holds its lines, flags, revision, references
 * and at most one attached translated item. Binding connects component and stylebook references to
 * live objects, and applying an original hands the work to its attached item, which asks back for
 * those references. An original without an id of its own is known by the digest of its lines,
 * which is how saved translations find it. The mutex of an original is not recursive, so calls
 * that lead back to it are made after releasing it.
 */
#include <QFont>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/crypto/hash_algorithms.h"
#include "core/text/encodings.h"
#include "core/text/guarded_fields.h"
#include "core/text/format.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_json.h"
#include "core/qt/utils_object_reference.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_regex.h"

// The code unit width must be defined before pcre2.h is included, where it selects the functions
// for byte strings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace zuv {

using namespace localisation_json;

namespace {

std::string trim(std::string_view s) { return TRawByteStringHelper::Trim(std::string(s)); }

// Trims first and then takes off one pair of quotes, so blanks inside the quotes survive. A lone
// quote mark is kept, as a pair needs two characters.
std::string unquote(std::string s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Pieces between separator bytes: with empty pieces (a trailing one dropped),
// or without any.
std::vector<std::string> split_keep_empty(std::string_view text, const std::string& separators) {
  return TRawByteStringHelper::Split(std::string(text), separators, {ESplitOpt::include_empty});
}
std::vector<std::string> split_drop_empty(std::string_view text, const std::string& separators) {
  return TRawByteStringHelper::Split(std::string(text), separators);
}

std::string join(const std::vector<std::string>& lines, const std::string& separator) {
  return TRawByteStringHelper::Join(lines, separator);
}

struct TFlagWord {
  const char* word;
  ETranslationFlag flag;
};
// The words for annotations in source code; several may stand for one flag. The JSON documents use
// the names in kFlagNames instead.
constexpr TFlagWord kFlagWords[] = {
    {"array", tf_array},
    {"multiline", tf_multiline},
    {"font", tf_font},
    {"printf_var", tf_var_printf},
    {"printf", tf_var_printf},
    {"environment_var", tf_var_environment},
    {"environment", tf_var_environment},
    {"dollar_var", tf_var_dollar},
    {"dvar", tf_var_dollar},
    {"html", tf_html},
    {"keep_links", tf_keep_links},
    {"markdown", tf_markdown},
    {"log", tf_logging},
    {"important", tf_important},
    {"sensitive", tf_sensitive},
};

// Indexed by the value of ETranslationFlag: translation_flags_to_text() reads entry f for flag f,
// and translation_flags_from_text() turns the position back into the flag. The order must follow
// the enumeration, and the length must cover kTranslationFlagCount.
constexpr const char* kFlagNames[] = {"tf_array",       "tf_multiline",       "tf_font",       "tf_var_printf",
                                      "tf_var_environment", "tf_var_dollar",  "tf_html",       "tf_keep_links",
                                      "tf_markdown",    "tf_logging",         "tf_important",  "tf_sensitive"};

// The patterns of the flag analysis, compiled once; none matches an empty text.
struct TFlagPatterns {
  // In "%1:-8.2f" the parts are the argument index "1:", the left alignment "-", the width 8, the
  // precision ".2" and the type letter. A blank after the percent sign, as in "50 % done",
  // prevents a match.
  TPcreRegex printf_var{R"(%(?:\d{1,2}:)?(?:-)?(?:\d{1,2})?(\.\d{1,2})?[duefgnmpsx])", PCRE2_CASELESS,
                        PCRE2_NOTEMPTY};
  TPcreRegex environment_var{R"(%\w+%)", 0, PCRE2_NOTEMPTY};
  TPcreRegex dollar_var{R"(\$\w+)", 0, PCRE2_NOTEMPTY};
  TPcreRegex html{R"(<([^>]+)>)", 0, PCRE2_NOTEMPTY};
  // Case matters here: the scheme and the three parts joined by dots must be in lower case. A
  // match makes the text sensitive, so that its translation needs a signature.
  TPcreRegex web_address{R"(https?:\/\/[a-z]{1,64}\.[a-z0-9\-_]{1,128}\.[a-z]{1,64})", 0, PCRE2_NOTEMPTY};
};
const TFlagPatterns& flag_patterns() {
  static const TFlagPatterns patterns;
  return patterns;
}

// The styles come in a fixed order, as in "[bold,italic]", so equal styles give equal text and
// leave the digest of the lines unchanged. A plain font gives "[]".
std::string font_style_text(const QFont& font) {
  std::vector<std::string> styles;
  if (font.bold()) styles.emplace_back("bold");
  if (font.italic()) styles.emplace_back("italic");
  if (font.underline()) styles.emplace_back("underline");
  if (font.strikeOut()) styles.emplace_back("strikeout");
  return "[" + join(styles, ",") + "]";
}

// ---------------------------------------------------------------------------

class TOriginalReferenceObject final : public IOriginalReferenceInternal {
public:
  std::string comp_path() override { return Fcomp_path; }
  std::string unit_name() override { return Funit_name; }
  std::vector<std::string> infos() override { return Finfos; }
  QObject* instance() override { return Finstance.data(); }
  std::string prop_name() override { return Fprop_name; }
  std::string component_name() override {
    const std::vector<std::string> parts = split_drop_empty(Fcomp_path, ".");
    return parts.empty() ? std::string() : parts.back();
  }
  // An explicit key wins. Otherwise the source decides the form: a component gives
  // "Form.Edit.text", a place in source code "main.cpp (12,5)", and an unspecified source
  // "main/Form.Edit.text".
  std::string key() override {
    if (!Fkey.empty()) return Fkey;
    switch (Fsource) {
      case lss_unspecified: return Funit_name + "/" + Fcomp_path + "." + Fprop_name;
      case lss_component:
      case lss_stylebook: return Fcomp_path + "." + Fprop_name;
      case lss_code: return Funit_name + " (" + Fcomp_path + ")";
    }
    return "";
  }
  TContainerSize size() override { return Fsize; }
  ESourceReference source() override { return Fsource; }
  std::string soft_id() override { return Fsoft_id; }
  int64_t revision() override { return Frevision; }
  void set_comp_path(std::string_view v) override { Fcomp_path = v; }
  void set_unit_name(std::string_view v) override { Funit_name = v; }
  void set_infos(const std::vector<std::string>& v) override { Finfos = v; }
  void set_instance(QObject* v) override { Finstance = v; }
  void set_prop_name(std::string_view v) override { Fprop_name = v; }
  void set_size(TContainerSize v) override { Fsize = v; }
  void set_source(ESourceReference v) override { Fsource = v; }
  void set_soft_id(std::string_view v) override { Fsoft_id = v; }
  // Fills line and column in every case; the result tells whether they mean a place in source
  // code.
  bool position_in_source(int32_t& line, int32_t& column) override {
    line = FLine;
    column = FColumn;
    return Fsource == lss_code;
  }

  // The source of the other reference picks the rule. For a component the live object counts and
  // the unit does not, so one path may be held once for each object bound to it. For the rest the
  // unit, path and property must agree, and the object is ignored.
  bool Same(const IOriginalReferencePtr& other) override {
    if (!other) return false;
    if (other->source() == lss_component)
      return Fcomp_path == other->comp_path() && Fprop_name == other->prop_name() &&
             Finstance.data() == other->instance();
    return Funit_name == other->unit_name() && Fcomp_path == other->comp_path() && Fprop_name == other->prop_name();
  }
  IOriginalReferencePtr clone() override {
    auto copy = std::make_shared<TOriginalReferenceObject>(*this);
    copy->Finstance = nullptr;
    return copy;
  }
  void set_key(std::string_view v) override { Fkey = v; }
  void set_revision(int64_t v) override { Frevision = v; }

  // Leaves out empty members, which read back as empty. The live object is not written either: a
  // loaded reference is unbound until one of the bind methods gives it an object.
  TJson build_json(bool with_annotations) override {
    TJson o = TJson::object();
    o["src"] = static_cast<int>(Fsource);
    if (!Fkey.empty()) o["key"] = Fkey;
    if (!Funit_name.empty()) o["uname"] = Funit_name;
    if (!Fcomp_path.empty()) o["qname"] = Fcomp_path;
    if (!Fprop_name.empty()) o["pname"] = Fprop_name;
    if (!Fsoft_id.empty()) o["softid"] = Fsoft_id;
    if (Fsize.cx != 0 || Fsize.cy != 0) {
      o["cx"] = Fsize.cx;
      o["cy"] = Fsize.cy;
    }
    o["line"] = FLine;
    o["column"] = FColumn;
    if (Frevision != 0) o["rev"] = Frevision;
    if (with_annotations) {
      TJson nfo = TJson::array();
      for (const std::string& s : Finfos)
        if (!s.empty()) nfo.push_back(s);
      if (!nfo.empty()) o["nfo"] = std::move(nfo);
    }
    return o;
  }

  // Starts from a blank reference, so nothing of the earlier state survives, the bound object
  // included. The result is false without a component path, and the loading original then drops
  // the reference.
  bool load_json(const TJson& o) override {
    *this = TOriginalReferenceObject();
    const int64_t src = get_int(o, "src");
    // A number outside the enumeration reads as unspecified, which keeps the cast valid; this
    // relies on lss_code being the highest value.
    Fsource = src >= 0 && src <= lss_code ? static_cast<ESourceReference>(src) : lss_unspecified;
    Fkey = get_string(o, "key");
    Funit_name = get_string(o, "uname");
    Fcomp_path = get_string(o, "qname");
    Fprop_name = get_string(o, "pname");
    Fsoft_id = get_string(o, "softid");
    Fsize = {static_cast<float>(get_double(o, "cx")), static_cast<float>(get_double(o, "cy"))};
    FLine = get_int32(o, "line");
    FColumn = get_int32(o, "column");
    if (get_array(o, "nfo")) Finfos = get_strings(o, "nfo");
    Frevision = get_int(o, "rev");
    return !Fcomp_path.empty();
  }

  ESourceReference Fsource = lss_unspecified;
  std::string Fkey;
  std::string Funit_name;
  // The dotted path of object names for a component, or "line,column" for a place in source code.
  std::string Fcomp_path;
  std::string Fprop_name;
  // Becomes null by itself when the object is destroyed, so a reference may outlive the object it
  // points to.
  QPointer<QObject> Finstance;
  TContainerSize Fsize;
  std::vector<std::string> Finfos;
  int64_t Frevision = 0;
  std::string Fsoft_id;
  int32_t FLine = 0;
  int32_t FColumn = 0;
};

// ---------------------------------------------------------------------------

// An original. Its fields are guarded by one mutex: the parser's loading
// thread attaches translated items while the GUI thread reads them.
class TOriginalItemObject final : public IOriginalItemInternal,
                                  public std::enable_shared_from_this<TOriginalItemObject> {
public:
  ~TOriginalItemObject() override = default;

  // Computes the digest at the first call and caches it in Fid, which is why a getter needs the
  // exclusive lock. A later change of the lines leaves the cached id as it is.
  std::string id() override {
    std::lock_guard g(Flock);
    if (Fid.empty()) Fid = lines_digest(FTextArray);
    return Fid;
  }
  // An id that is present need not be custom, since id() caches the digest in the same field;
  // hence the comparison.
  bool custom_id() override {
    std::lock_guard g(Flock);
    return !Fid.empty() && Fid != lines_digest(FTextArray);
  }
  std::vector<std::shared_ptr<IOriginalReference>> references() override {
    std::lock_guard g(Flock);
    return {Frefs.begin(), Frefs.end()};
  }
  ETranslationFlags flags() override { return get_locked(Flock, FFlags); }
  int64_t revision() override { return get_locked(Flock, Frevision); }
  std::string as_string() override {
    std::lock_guard g(Flock);
    return join(FTextArray, "\n");
  }
  std::vector<std::string> as_array() override { return get_locked(Flock, FTextArray); }
  bool is_array() override { return has_flag(flags(), tf_array); }
  // Does not return null: without an attached item it makes a new one on each call, with revision
  // 0, so that it reads as the original's text. That item is not attached, and changes to it do
  // not reach this original.
  std::shared_ptr<ITranslatedItem> translation() override {
    ITranslatedItemPtr item;
    {
      std::lock_guard g(Flock);
      item = FTranslation;
    }
    if (item) return item;
    return new_localised_item(nullptr, shared_from_this());
  }
  int32_t reference_count() override {
    std::lock_guard g(Flock);
    return static_cast<int32_t>(Frefs.size());
  }
  // Sets bit n for source n, so a reference with source 2 adds 4. This is the mask that
  // remove_references_of_kinds() takes.
  ESourceReferences reference_kinds() override {
    std::lock_guard g(Flock);
    ESourceReferences kinds = 0;
    for (const auto& r : Frefs)
      if (r->source() <= 7) kinds |= static_cast<ESourceReferences>(1u << r->source());
    return kinds;
  }
  // Without tf_array the lines form one string, however many there are.
  int32_t string_count() override {
    std::lock_guard g(Flock);
    return has_flag(FFlags, tf_array) ? static_cast<int32_t>(FTextArray.size()) : 1;
  }
  // A value equal to the digest is stored as empty, which id() computes again when asked; only an
  // id that differs is kept as custom.
  void set_id(std::string_view value) override {
    std::lock_guard g(Flock);
    if (value == Fid) return;
    Fid = value == lines_digest(FTextArray) ? std::string() : std::string(value);
  }
  void set_flags(ETranslationFlags value) override { set_locked(Flock, FFlags, value); }
  void set_revision(int64_t value) override { set_locked(Flock, Frevision, value); }
  // Looks at tf_array, so the flags must be set before the text: "a\nb" becomes two lines with the
  // flag and one line holding the break without it. as_string() gives the same text back in both
  // cases.
  void set_as_string(std::string_view value) override {
    std::lock_guard g(Flock);
    if (value.empty())
      FTextArray.clear();
    else if (has_flag(FFlags, tf_array))
      FTextArray = split_text(value);
    else
      FTextArray = {std::string(value)};
  }
  void set_as_array(const std::vector<std::string>& value) override { set_locked(Flock, FTextArray, value); }
  bool have_translation() override {
    ITranslatedItemPtr item;
    {
      std::lock_guard g(Flock);
      item = FTranslation;
    }
    // Asked after the lock is released, because availability() reads the flags of this original
    // and would wait for the same mutex.
    return item && item->availability() == translation_available;
  }
  // The new watcher is built before the lock, and the old one, declared ahead of the guard, is
  // destroyed after it. A null component just removes the watcher.
  void set_gui(QObject* component) override {
    std::unique_ptr<TComponentFreeNotifier> old;
    std::unique_ptr<TComponentFreeNotifier> watcher =
        component ? TComponentFreeNotifier::CreateFromComponent(component, nullptr) : nullptr;
    std::lock_guard g(Flock);
    old = std::exchange(Fgui_ref, std::move(watcher));
  }
  bool have_gui(const char* class_name, QObject*& component) override {
    std::lock_guard g(Flock);
    QObject* client = nullptr;
    if (!Fgui_ref || !Fgui_ref->have_client(client) || !client->inherits(class_name)) return false;
    component = client;
    return true;
  }

  std::vector<IOriginalReferencePtr> internal_references() override { return get_locked(Flock, Frefs); }
  bool find_reference(QObject* instance, std::string_view prop_path, IOriginalReferencePtr& ref) override {
    std::lock_guard g(Flock);
    for (const auto& r : Frefs)
      if (r->instance() == instance && (prop_path.empty() || r->prop_name() == prop_path)) {
        ref = r;
        return true;
      }
    return false;
  }
  // Binds the unbound component references with this path and reports their properties: references
  // to "Form.Edit" for text and hint give {"text", "hint"}. References that already have an object
  // are passed over.
  bool bind_component_instance(QObject* instance, std::string_view qualified_name,
                               std::vector<std::string>& prop_paths) override {
    std::lock_guard g(Flock);
    prop_paths.clear();
    for (const auto& r : Frefs)
      if (r->source() == lss_component && r->comp_path() == qualified_name && !r->instance()) {
        r->set_instance(instance);
        prop_paths.push_back(r->prop_name());
      }
    return !prop_paths.empty();
  }
  bool bind_reference_instance(QObject* instance, std::string_view qualified_name,
                               std::string_view prop_path) override {
    std::lock_guard g(Flock);
    for (const auto& r : Frefs)
      if ((r->source() == lss_component || r->source() == lss_stylebook) && r->comp_path() == qualified_name &&
          r->prop_name() == prop_path) {
        // When the place is taken, a clone carries the further object, so that both receive the
        // translation. push_back() may move the vector's storage and leave r dangling, which is
        // why the method returns right after it.
        if (r->instance()) {
          IOriginalReferencePtr copy = r->clone();
          copy->set_instance(instance);
          Frefs.push_back(copy);
        } else {
          r->set_instance(instance);
        }
        return true;
      }
    return false;
  }
  void clear_component_instances() override {
    std::lock_guard g(Flock);
    for (const auto& r : Frefs)
      if (r->source() == lss_component) r->set_instance(nullptr);
  }
  // Drops the references themselves, whereas clear_component_instances() only unbinds them. Going
  // backwards keeps the indexes still to be visited valid after an erase.
  bool remove_instance_references(QObject* instance) override {
    std::lock_guard g(Flock);
    bool removed = false;
    for (size_t i = Frefs.size(); i-- > 0;)
      if (Frefs[i]->source() == lss_component && Frefs[i]->instance() == instance) {
        Frefs.erase(Frefs.begin() + static_cast<ptrdiff_t>(i));
        removed = true;
      }
    return removed;
  }
  // True only when the reference is new. If the same place is already present the result is false,
  // whether or not replace swaps the new reference in.
  bool add_reference(const IOriginalReferencePtr& ref, bool replace) override {
    if (!ref) return false;
    std::lock_guard g(Flock);
    for (auto& existing : Frefs)
      if (ref->Same(existing)) {
        if (replace) existing = ref;
        return false;
      }
    Frefs.push_back(ref);
    return true;
  }
  void remove_references_of_kinds(ESourceReferences kinds) override {
    if (kinds == 0) return;
    std::lock_guard g(Flock);
    std::erase_if(Frefs, [&](const IOriginalReferencePtr& r) { return r->source() <= 7 && ((kinds >> r->source()) & 1); });
  }
  // Looks for this very object, not for one that Same() would accept.
  bool remove_reference(const IOriginalReferencePtr& ref) override {
    std::lock_guard g(Flock);
    const auto it = std::find(Frefs.begin(), Frefs.end(), ref);
    if (it == Frefs.end()) return false;
    Frefs.erase(it);
    return true;
  }

  // Turns a property value into lines and leaves the flags alone. The conversion needs no lock;
  // only the finished lines are stored under it.
  bool set_value(const QVariant& value) override {
    std::vector<std::string> lines;
    const QMetaType type = value.metaType();
    // Enumerations are tested first because their type ids are not among the cases below; they are
    // stored as numbers.
    if ((type.flags() & QMetaType::IsEnumeration) != 0) {
      lines = {std::to_string(value.toLongLong())};
    } else {
      switch (type.id()) {
        case QMetaType::Bool:
          lines = {value.toBool() ? "True" : "False"};
          break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::UChar:
          lines = {std::to_string(value.toLongLong())};
          break;
        // Kept apart from the signed types, as values above 9223372036854775807 do not fit into a
        // signed 64-bit number.
        case QMetaType::ULong:
        case QMetaType::ULongLong:
          lines = {std::to_string(value.toULongLong())};
          break;
        case QMetaType::Float:
        case QMetaType::Double:
          lines = {float_to_text(value.toDouble())};
          break;
        // Three "Name=value" lines, a form that find_line_value() can read.
        case QMetaType::QFont: {
          const QFont font = value.value<QFont>();
          lines = {"Family=" + font.family().toStdString(), "Size=" + float_to_text(font.pointSizeF()),
                   "Style=" + font_style_text(font)};
          break;
        }
        case QMetaType::QStringList:
          for (const QString& s : value.toStringList()) lines.push_back(s.toStdString());
          break;
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QChar:
        case QMetaType::Char:
        case QMetaType::Char16:
        case QMetaType::Char32:
          lines = {value.toString().toStdString()};
          break;
        case QMetaType::QObjectStar:
          ZUV_ASSERT(false, "ToDo: map other class types");
          break;
        default:
          ZUV_ASSERT(false, "ToDo");
      }
    }
    std::lock_guard g(Flock);
    FTextArray = std::move(lines);
    return true;
  }

  bool AddReferenceFromCapture(const TCapturedEntity& capture, const std::vector<std::string>& annotations,
                               std::string_view unit_name, int64_t revision) override {
    // Keeps the file name alone: "src/ui/main.cpp" becomes "main.cpp".
    const size_t slash = unit_name.rfind('/');
    const std::string_view unit = slash == std::string_view::npos ? unit_name : unit_name.substr(slash + 1);
    IOriginalReferencePtr ref = TOriginalReference::CreateFromSourceCode(
        capture.content, unit, static_cast<int32_t>(capture.line), static_cast<int32_t>(capture.col), revision);
    // With replace set, a reference to the same place gives way to the new one, so the item holds
    // ref in either case and set_infos() below reaches the stored object.
    const bool added = add_reference(ref, true);
    std::vector<std::string> infos;
    ETranslationFlags found = 0;
    for (const std::string& note : annotations) {
      // Adds flags only, and ignores words it does not know: "flags:html,log" sets tf_html and
      // tf_logging. Removal by a minus sign and the error for unknown words belong to
      // CreateFromCapture().
      if (note.starts_with("flags:")) {
        const std::vector<std::string> words = split_drop_empty(std::string_view(note).substr(6), "\r\n\t, ;");
        for (const TFlagWord& w : kFlagWords)
          if (std::find(words.begin(), words.end(), w.word) != words.end()) found |= flag_bit(w.flag);
      } else if (note.starts_with("log_kind:")) {
        found |= flag_bit(tf_logging);
      }
      infos.push_back(note);
    }
    ref->set_infos(infos);
    std::lock_guard g(Flock);
    FFlags |= found;
    return added;
  }

  TJson build_json(bool with_annotations) override {
    // Taken before the guard, since id() locks the same mutex.
    const std::string identifier = id();
    std::lock_guard g(Flock);
    TJson o = TJson::object();
    o["id"] = identifier;
    TJson refs = TJson::array();
    for (const auto& r : Frefs)
      if (r) refs.push_back(r->build_json(with_annotations));
    o["refs"] = std::move(refs);
    o["flags"] = translation_flags_to_text(FFlags);
    o["revn"] = Frevision;
    o["text"] = FTextArray;
    return o;
  }

  // References and flags are read before the lock and before any field changes, because an unknown
  // flag name throws and must leave the item as it was. References that are not objects or have no
  // path are dropped.
  bool load_json(const TJson* object) override {
    if (!object) return false;
    std::vector<IOriginalReferencePtr> refs;
    if (const TJson* list = get_array(*object, "refs"))
      for (const TJson& e : *list) {
        auto ref = TOriginalReference::Create();
        if (e.is_object() && ref->load_json(e)) refs.push_back(ref);
      }
    const ETranslationFlags flags = translation_flags_from_text(get_string(*object, "flags"));
    std::lock_guard g(Flock);
    Fid = get_string(*object, "id");
    Frefs = std::move(refs);
    FFlags = flags;
    Frevision = get_int(*object, "revn");
    FTextArray = get_strings(*object, "text");
    // An id that is just the digest is not kept, so that it does not pass for a custom one. The
    // lines must be loaded by now.
    if (!Fid.empty() && Fid == lines_digest(FTextArray)) Fid.clear();
    return true;
  }

  bool has_reference_since(int64_t revision) override {
    std::lock_guard g(Flock);
    return std::any_of(Frefs.begin(), Frefs.end(), [&](const auto& r) { return r->revision() >= revision; });
  }
  void attach_translation(const ITranslatedItemPtr& item) override {
    // Declared before the guard and so destroyed after it: if this was the last pointer to the old
    // item, the item is freed with the lock released.
    ITranslatedItemPtr old;
    std::lock_guard g(Flock);
    old = std::exchange(FTranslation, item);
  }
  void detach_translation(const ITranslatedItemPtr& item) override {
    ITranslatedItemPtr old;
    std::lock_guard g(Flock);
    // Only the item that is still attached is removed, so clearing a replaced item does not detach
    // its successor.
    if (FTranslation == item) old = std::exchange(FTranslation, nullptr);
  }
  // The argument matters only when an item has to be made; one that is attached is returned as it
  // is.
  ITranslatedItemPtr translation_for(const std::shared_ptr<ITranslationInternal>& translation) override {
    {
      std::lock_guard g(Flock);
      if (FTranslation) return FTranslation;
    }
    ITranslatedItemPtr item = new_localised_item(translation, shared_from_this());
    // Another thread may have attached an item while this one was being made. The second test
    // keeps the first to arrive, and both callers get that one.
    std::lock_guard g(Flock);
    if (!FTranslation) FTranslation = item;
    return FTranslation;
  }
  void apply_translation(TTranslationStats& stats) override {
    ++stats.original_count;
    ITranslatedItemPtr item;
    bool referenced;
    {
      std::lock_guard g(Flock);
      // Copied out so that the item runs without this lock: it calls back for the flags and
      // references of this original.
      item = FTranslation;
      referenced = !Frefs.empty();
    }
    if (!referenced) {
      ++stats.orphan_translation;
      return;
    }
    if (item) item->apply_translation(stats);
  }
  // Unlike translation(), tells whether an item is attached without making one; the argument is
  // set to null if there is none.
  bool tx_avail(ITranslatedItemPtr& item) override {
    std::lock_guard g(Flock);
    item = FTranslation;
    return item != nullptr;
  }

  // Split at "\n", empty pieces kept.
  static std::vector<std::string> split_text(std::string_view value) {
    // There is one piece more than there are breaks: "a\n\nb" gives "a", "" and "b", and an empty
    // text gives one empty piece.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      const size_t nl = value.find('\n', start);
      out.emplace_back(value.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return out;
  }

  std::shared_mutex Flock;
  std::string Fid;
  std::vector<IOriginalReferencePtr> Frefs;
  ETranslationFlags FFlags = 0;
  int64_t Frevision = 0;
  std::vector<std::string> FTextArray;
  // A strong pointer, as is the item's pointer back to this original; the item's clear() ends the
  // cycle.
  ITranslatedItemPtr FTranslation;
  std::unique_ptr<TComponentFreeNotifier> Fgui_ref;
};

}  // namespace

// ---------------------------------------------------------------------------

std::string lines_digest(const std::vector<std::string>& lines) {
  auto md5 = TMD5::Create();
  md5->Init();
  // The lines are hashed one after the other with nothing between them, so empty lines do not
  // alter the digest. Saved translations name their originals by it, and another way of hashing
  // would lose them.
  for (const std::string& line : lines) md5->Update(line);
  std::vector<uint8_t> digest;
  md5->finalize(digest);
  return bytes_to_hex(digest);
}

// Splits at the first "=" or ":" outside quotes: id="a:b" gives the key id and the value a:b.
// Without such a sign the result is false, and key and value keep what they held.
bool TCapturedEntity::is_key_value(std::string& key, std::string& value) const {
  bool quoted = false;
  for (size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '"') quoted = !quoted;
    if (quoted || (c != '=' && c != ':')) continue;
    key = i == 0 ? std::string() : unquote(content.substr(0, i));
    value = unquote(content.substr(i + 1));
    return true;
  }
  return false;
}

// Equals the digest of an item made from the same capture: "a\r\nb" gives "a" and "b" here and an
// additional empty piece there, and an empty piece adds nothing to the hash.
std::string TCapturedEntity::content_MD5() const { return lines_digest(split_drop_empty(content, "\r\n")); }

IOriginalReferencePtr TOriginalReference::Create() { return std::make_shared<TOriginalReferenceObject>(); }

IOriginalReferencePtr TOriginalReference::CreateFromComponent(QObject* instance, std::string_view unit_name,
                                                              std::string_view qualified_name,
                                                              std::string_view prop_path, int64_t revision,
                                                              bool is_style) {
  auto ref = std::make_shared<TOriginalReferenceObject>();
  ref->Fsource = is_style ? lss_stylebook : lss_component;
  ref->Finstance = instance;
  ref->Funit_name = unit_name;
  ref->Fcomp_path = qualified_name;
  ref->Fprop_name = prop_path;
  ref->Frevision = revision;
  if (instance) {
    const QVariant size = instance->property("size");
    // An object without a "size" property of type QSize leaves the size at its default.
    if (size.metaType().id() == QMetaType::QSize) {
      const QSize s = size.toSize();
      ref->Fsize = {static_cast<float>(s.width()), static_cast<float>(s.height())};
    }
  }
  return ref;
}

IOriginalReferencePtr TOriginalReference::CreateFromSourceCode(std::string_view, std::string_view unit_name,
                                                               int32_t line, int32_t column, int64_t revision) {
  auto ref = std::make_shared<TOriginalReferenceObject>();
  ref->Fsource = lss_code;
  ref->Funit_name = unit_name;
  // The position serves as the path, as in "12,5", so Same() tells two places in one unit apart,
  // and load_json() finds a path that is not empty.
  ref->Fcomp_path = std::to_string(line) + "," + std::to_string(column);
  ref->FLine = line;
  ref->FColumn = column;
  ref->Frevision = revision;
  return ref;
}

IOriginalItemPtr TOriginalItem::Create() { return std::make_shared<TOriginalItemObject>(); }

IOriginalItemPtr TOriginalItem::CreateFromJSON(const TJson* object) {
  if (!object || !object->is_object()) throw ETranslationError("Corrupt original file");
  auto item = std::make_shared<TOriginalItemObject>();
  if (!item->load_json(object)) throw ETranslationError("Corrupt original file");
  return item;
}

IOriginalItemPtr TOriginalItem::CreateFromValue(const QVariant& value, ETranslationFlags flags, int64_t revision) {
  auto item = std::make_shared<TOriginalItemObject>();
  item->set_revision(revision);
  // Flags are taken as given here, without the analysis that a capture goes through.
  item->set_value(value);
  item->set_flags(flags);
  return item;
}

// The order matters: the analysis of the text comes first, the reference adds the flags of its
// annotations, and the loop over the notes comes last so that it can also remove. For "<b>" the
// analysis sets tf_html, and a note "flags:-html" takes it away again.
IOriginalItemPtr TOriginalItem::CreateFromCapture(const TCapturedEntity& capture,
                                                  const std::vector<std::string>& annotations,
                                                  std::string_view unit_name, int64_t revision) {
  auto item = std::make_shared<TOriginalItemObject>();
  item->FFlags = AnalyseFlags(capture.content, 0);
  item->Frevision = revision;
  item->FTextArray = split_keep_empty(capture.content, "\r\n");
  item->AddReferenceFromCapture(capture, annotations, unit_name, revision);
  for (const std::string& note : annotations) {
    std::string key, value;
    TCapturedEntity annotation;
    annotation.content = note;
    if (!annotation.is_key_value(key, value)) continue;
    key = ascii_lower(key);
    if (key == "id") {
      item->Fid = value;
    } else if (key == "flags") {
      // A word that is not known stops the capture with the file and position, so that a misspelt
      // flag is noticed.
      for (const std::string& word : split_keep_empty(value, ", ;"))
        if (!parse_flag_word(word, item->FFlags))
          throw ETranslationError(zuv::format("Translation Flag \"%s\" is unknown in file %s at position (%d:%d)",
                                              word, unit_name, capture.line, capture.col));
    }
  }
  return item;
}

// Only adds to the flags passed in, and an empty text adds nothing.
ETranslationFlags TOriginalItem::AnalyseFlags(std::string_view text, ETranslationFlags flags) {
  if (text.empty()) return flags;
  const TFlagPatterns& p = flag_patterns();
  if (p.printf_var.matches(text)) flags |= flag_bit(tf_var_printf);
  if (p.environment_var.matches(text)) flags |= flag_bit(tf_var_environment);
  if (p.dollar_var.matches(text)) flags |= flag_bit(tf_var_dollar);
  if (p.html.matches(text)) flags |= flag_bit(tf_html);
  if (p.web_address.matches(text)) flags |= flag_bit(tf_sensitive);
  // Line breaks in HTML are mere white space, so they count only in other texts. Trimming comes
  // first so that a break at the end alone does not make a text multiline.
  if (!has_flag(flags, tf_html)) {
    const std::string trimmed = trim(text);
    if (trimmed.find_first_of("\r\n") != std::string::npos) flags |= flag_bit(tf_multiline);
  }
  return flags;
}

// Each minus sign in front turns the meaning round: "-html" removes the flag, while "+html" and
// "--html" set it. An unknown word returns false and leaves the flags unchanged.
bool parse_flag_word(std::string_view word, ETranslationFlags& flags) {
  bool remove = false;
  size_t i = 0;
  for (; i < word.size() && (word[i] == '-' || word[i] == '+' || word[i] == ' '); ++i)
    if (word[i] == '-') remove = !remove;
  const std::string name = ascii_lower(trim(word.substr(i)));
  for (const TFlagWord& w : kFlagWords)
    if (name == w.word) {
      if (remove)
        flags &= static_cast<ETranslationFlags>(~flag_bit(w.flag));
      else
        flags |= flag_bit(w.flag);
      return true;
    }
  return false;
}

std::string translation_flags_to_text(ETranslationFlags flags) {
  std::vector<std::string> names;
  for (int f = 0; f < kTranslationFlagCount; ++f)
    if (has_flag(flags, static_cast<ETranslationFlag>(f))) names.emplace_back(kFlagNames[f]);
  return join(names, ",");
}

// Reads what translation_flags_to_text() writes, with or without square brackets. Case matters, an
// empty text gives 0, and an unknown name throws instead of silently losing a flag.
ETranslationFlags translation_flags_from_text(std::string_view text) {
  ETranslationFlags flags = 0;
  for (const std::string& piece : split_drop_empty(text, ",[] ")) {
    const auto* it = std::find_if(std::begin(kFlagNames), std::end(kFlagNames),
                                  [&](const char* n) { return piece == n; });
    if (it == std::end(kFlagNames))
      throw ETranslationError(zuv::format("Invalid enumeration name \"%s\" for translation flags", piece));
    flags |= flag_bit(static_cast<ETranslationFlag>(it - std::begin(kFlagNames)));
  }
  return flags;
}

// An object without a name goes by its class, as in "@QLabel"; unnamed siblings of one class
// therefore share a name.
std::string object_name(QObject* object) {
  if (!object) return "";
  const QString name = object->objectName();
  if (!name.isEmpty()) return name.toStdString();
  return std::string("@") + object->metaObject()->className();
}

// Climbs from the object to its ancestors and puts each name in front, giving "Form.Panel.Edit".
// Loaded component references are matched against such paths, so renaming an ancestor cuts them
// off.
std::string qualified_name(QObject* object, bool stop_at_form_boundary) {
  if (!object) return "";
  std::string path = object_name(object);
  if (path.empty()) return "";
  for (QObject* child = object, *parent = object->parent(); parent; child = parent, parent = parent->parent()) {
    // The boundary object itself is not part of the path, which then starts at its child.
    if (stop_at_form_boundary &&
        (parent->objectName() == QLatin1String("FormBoundary") || parent->objectName() == QLatin1String("ControlForm")))
      break;
    // A QWindow ends the path as its first part, whatever its parent is, and the application
    // object is not included.
    if (child->isWindowType() || parent->inherits("QCoreApplication")) break;
    const std::string name = object_name(parent);
    if (name.empty()) return "";
    path = name + "." + path;
  }
  return path;
}

std::string style_name_of(QObject* object) {
  if (!object) return "";
  return object->property("styleName").toString().toStdString();
}

// The first line whose name matches wins, with case ignored. Only the first "=" divides, so
// "a=b=c" gives "b=c" for a. Lines without one are skipped, and value stays as it was if nothing
// matches.
bool find_line_value(const std::vector<std::string>& lines, std::string_view name, std::string& value) {
  const std::string wanted = ascii_lower(name);
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (ascii_lower(trim(std::string_view(line).substr(0, eq))) != wanted) continue;
    value = trim(std::string_view(line).substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace zuv
