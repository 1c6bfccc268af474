/*
 * Turns a button script such as Yes<modalresult=6>,No<modalresult=7> into a list of button
 * records, writes the list back as a script and looks buttons up. ParseButtons cuts the script
 * into pieces, and parse_piece splits each into a caption and a tag whose attributes
 * TAttributeReader reads one by one. The action goes to its own field and the other attributes to
 * props. A modal result is not stored as a number: ModalResult reads it from props on each call,
 * and GetButton and the button sets build on that.
 */
#include "core/notifications/notif_buttons.h"

#include <array>
#include <utility>

#include "core/text/exceptions.h"
#include "core/text/format.h"
#include "core/text/utils_bytestring.h"
#include "core/text/utils_text_numbers.h"

namespace zuv {

namespace {

struct TStandardButton {
  int32_t modal_result;
  const char* caption;
};

// The array size has to match the entries: a larger one would add entries with result 0 and a null
// caption, which standard_button_caption(0) would then find.
constexpr std::array<TStandardButton, 35> kStandardButtons = {{
    {1, "Ok"},         {2, "Cancel"},     {3, "Abort"},     {4, "Retry"},     {5, "Ignore"},
    {6, "Yes"},        {7, "No"},         {8, "Close"},     {9, "Help"},      {10, "Try again"},
    {11, "Continue"},  {12, "All"},       {13, "No to all"}, {14, "Yes to all"}, {32, "Update"},
    {33, "Allow"},     {34, "Deny"},      {35, "Accept"},   {36, "Reject"},   {37, "Download"},
    {38, "Upload"},    {39, "Install"},   {40, "Uninstall"}, {41, "Keep"},     {42, "Remove"},
    {43, "Delete"},    {44, "Rename"},    {45, "Copy"},     {46, "Move"},     {47, "Duplicate"},
    {48, "Link"},      {49, "Clone"},     {50, "Comment"},  {51, "Feedback"}, {52, "Open log"},
}};

// The modal result of each bit of a button set, in bit order.
constexpr std::array<int32_t, 14> kButtonSetResults = {1, 2, 6, 7, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14};

std::string trimmed(std::string_view text) { return TRawByteStringHelper::Trim(std::string(text)); }

// Only an optional sign and decimal digits.
bool read_decimal(std::string_view text, int32_t& value) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // Refuses an empty text and a lone sign.
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  return text_to_int32(text, value);
}

// GetScript puts values between double quotes, so a quote inside a value would end it early; it is
// left out instead.
std::string without_double_quotes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '"') out += c;
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The -1 for any other character is what ends a run of hexadecimal digits in take_char.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one tag of a button piece. `pos` walks the text.
class TAttributeReader {
public:
  // Only a view is kept, so the text must outlive the reader.
  explicit TAttributeReader(std::string_view text) : text_(text) {}

  // One attribute at `pos`; false, `pos` on the ending character, when the
  // tag has no further attribute.
  bool read(size_t& pos, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    skip_blanks(pos);
    if (pos >= text_.size() || text_[pos] == '\n' || text_[pos] == '\r' || text_[pos] == '>') return false;
    const size_t name_start = pos;
    while (pos < text_.size() && text_[pos] != ',' && text_[pos] != '=' && text_[pos] != '>') ++pos;
    // Blanks do not end a name, so those before the "=" are cut off here: "modalresult =1" gives
    // "modalresult".
    name = std::string(text_.substr(name_start, pos - name_start));
    while (!name.empty() && is_blank(name.back())) name.pop_back();
    // A name without "=" is still an attribute, with an empty value.
    if (pos >= text_.size() || text_[pos] != '=') return true;
    ++pos;
    skip_blanks(pos);
    if (pos >= text_.size() || text_[pos] == '\n' || text_[pos] == '\r' || text_[pos] == '>') return true;
    if (text_[pos] == '"') {
      ++pos;
      // The cast matters where char is signed: UTF-8 bytes from 128 up would be negative there and
      // end the value. A control character or the end of the text closes an unclosed quote.
      while (pos < text_.size() && static_cast<unsigned char>(text_[pos]) >= 32) {
        if (text_[pos] == '"') {
          ++pos;
          break;
        }
        take_char(pos, value);
      }
    } else {
      // An unquoted value ends at a blank, a ">" or a control character, a tab included.
      while (pos < text_.size() && text_[pos] != ' ' && text_[pos] != '>' &&
             static_cast<unsigned char>(text_[pos]) >= 32)
        take_char(pos, value);
    }
    return true;
  }

  void skip_blanks(size_t& pos) const {
    while (pos < text_.size() && is_blank(text_[pos])) ++pos;
  }

private:
  // Appends the character at `pos` to `value`, an escape as the character it
  // stands for, and moves past it.
  void take_char(size_t& pos, std::string& value) {
    if (text_[pos] != '\\') {
      value += text_[pos++];
      return;
    }
    ++pos;
    if (pos >= text_.size()) return;  // a lone backslash at the end stands for nothing
    const char letter = text_[pos];
    // Octal codes take up to three digits, "\x" up to two hexadecimal digits
    // and "\u" up to four, so that "\x41B" is "AB".
    if (letter >= '0' && letter <= '7') {
      // Example: "\101" is 1*64 + 0*8 + 1 = 65, an "A". A fourth digit is ordinary text.
      uint32_t code = 0;
      for (int n = 0; n < 3 && pos < text_.size() && text_[pos] >= '0' && text_[pos] <= '7'; ++n)
        code = code * 8 + static_cast<uint32_t>(text_[pos++] - '0');
      append_code(value, code);
      return;
    }
    if (letter == 'x' || letter == 'u') {
      ++pos;
      const int digits = letter == 'x' ? 2 : 4;
      uint32_t code = 0;
      // No digit at all leaves the code 0, so "\xg" appends a zero byte and then "g".
      for (int n = 0; n < digits && pos < text_.size() && hex_digit(text_[pos]) >= 0; ++n)
        code = code * 16 + static_cast<uint32_t>(hex_digit(text_[pos++]));
      append_code(value, code);
      return;
    }
    char replacement = 0;
    // The letters stand for their C control characters. Anything else, the digits 8 and 9
    // included, fails the assertion.
    switch (letter) {
      case '"': case '\'': case '\\': case '<': case '>': case '?': replacement = letter; break;
      case 'a': replacement = 7; break;
      case 'b': replacement = 8; break;
      case 'f': replacement = 12; break;
      case 'n': replacement = 10; break;
      case 'r': replacement = 13; break;
      case 't': replacement = 9; break;
      case 'v': replacement = 11; break;
      default: ZUV_ASSERT(false, "Unknown escape sequence");
    }
    value += replacement;
    ++pos;
  }

  static void append_code(std::string& value, uint32_t code) {
    append_utf8(value, code >= 0xD800 && code <= 0xDFFF ? char32_t(0xFFFD) : char32_t(code));
  }

  std::string_view text_;
};

// The script cut at every "," outside double quotes, pieces trimmed, empty
// ones dropped.
std::vector<std::string> split_pieces(std::string_view script) {
  std::vector<std::string> pieces;
  bool inside = false;
  size_t start = 0;
  // Runs one step past the end so that the last piece is stored without a closing comma. Example:
  // Yes,No<action="a,b"> gives two pieces, as the second comma is inside quotes. After an unclosed
  // quote the rest is one piece.
  for (size_t i = 0; i <= script.size(); ++i) {
    if (i < script.size() && script[i] == '"') inside = !inside;
    if (i == script.size() || (script[i] == ',' && !inside)) {
      std::string piece = trimmed(script.substr(start, i - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return pieces;
}

TButtonRec parse_piece(const std::string& piece) {
  TButtonRec button;
  const size_t open = piece.find('<');
  // Without a "<", or with one at the very start, the whole piece is the caption, so "<b>" is
  // shown as it stands.
  if (open == std::string::npos || open == 0) {
    button.Caption = piece;
    return button;
  }
  TAttributeReader reader(piece);
  size_t pos = open + 1;
  std::string name, value;
  while (pos < piece.size() && piece[pos] != '>') {
    const size_t before = pos;
    if (!reader.read(pos, name, value)) break;
    // Lower-cased because ModalResult compares with "modalresult" exactly.
    const std::string key = lower_invariant(name);
    if (key == "onclick" || key == "action") {
      // When a tag holds several of these, the last one wins.
      button.Action = value;
    } else {
      button.props.push_back({key, value});
    }
    reader.skip_blanks(pos);
    // A "," in name position leaves the reader where it was: step over it.
    if (pos == before) ++pos;
  }
  // Never beyond the piece's size, so the substr below cannot throw. Without a closing ">" the
  // text from where reading stopped joins the caption.
  const size_t tag_end = (pos < piece.size() && piece[pos] == '>') ? pos + 1 : pos;
  // The tag leaves a blank in its place: "Save<modalresult=1> now" is "Save  now".
  button.Caption = trimmed(piece.substr(0, open) + " " + piece.substr(tag_end));
  return button;
}

}  // namespace

std::string standard_button_caption(int32_t modal_result) {
  for (const TStandardButton& b : kStandardButtons)
    if (b.modal_result == modal_result) return b.caption;
  return {};
}

void TButtonRec::init() {
  Obj = nullptr;
  Caption.clear();
  Action.clear();
  props.clear();
}

// The action comes first, then props in their order. Caption "Save", action "open x" and
// modalresult 1 give Save<action="open x" modalresult="1">.
std::string TButtonRec::GetScript() const {
  std::string script = trimmed(Caption);
  if (Action.empty() && props.empty()) return script;
  std::string attributes;
  if (!Action.empty()) attributes += "action=\"" + without_double_quotes(Action) + "\" ";
  for (const TObjProp& p : props) attributes += p.name + "=\"" + without_double_quotes(p.value) + "\" ";
  return script + "<" + trimmed(attributes) + ">";
}

int32_t TButtonRec::ModalResult() const {
  for (const TObjProp& p : props) {
    if (p.name != "modalresult") continue;
    int32_t value = 0;
    // The first modalresult decides, even when it is no number: "1x" gives 0, the same as no
    // entry.
    return read_decimal(p.value, value) ? value : 0;
  }
  return 0;
}

bool TButtonList::ParseButtons(std::string_view script) {
  // Appends to the buttons already there; SetDefault is the one that replaces them.
  for (const std::string& piece : split_pieces(script)) items_.push_back(parse_piece(piece));
  return true;
}

std::string TButtonList::GetScript() const {
  std::string script;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) script += ",";
    script += items_[i].GetScript();
  }
  return script;
}

void TButtonList::SetDefault() {
  items_.clear();
  TButtonRec ok;
  ok.Caption = "Ok";
  ok.props.push_back({"modalresult", "1"});
  items_.push_back(std::move(ok));
}

TMsgDlgButtons TButtonList::GetButtonSet() const {
  TMsgDlgButtons set;
  for (const TButtonRec& b : items_) {
    const int32_t mr = b.ModalResult();
    // The position in kButtonSetResults is the enum value, so both must keep the same order.
    // Result 6 stands at position 2 and sets bit 2; results without an entry, such as 0 or 32, set
    // none.
    for (size_t bit = 0; bit < kButtonSetResults.size(); ++bit)
      if (kButtonSetResults[bit] == mr) set.include(static_cast<TMsgDlgBtn>(bit));
  }
  return set;
}

int32_t TButtonList::GetMSWindowsButtonSet() const {
  using B = TMsgDlgBtn;
  // The sets must match exactly: Yes and No give 4, but a Help button beside them gives 0. A
  // button that sets no bit, such as Update, does not disturb the match. The numbers are those of
  // the Windows MessageBox types, 0 being a single OK.
  const TMsgDlgButtons set = GetButtonSet();
  if (set == TMsgDlgButtons{B::mbOK, B::mbCancel}) return 1;
  if (set == TMsgDlgButtons{B::mbAbort, B::mbRetry, B::mbIgnore}) return 2;
  if (set == TMsgDlgButtons{B::mbYes, B::mbNo, B::mbCancel}) return 3;
  if (set == TMsgDlgButtons{B::mbYes, B::mbNo}) return 4;
  if (set == TMsgDlgButtons{B::mbRetry, B::mbCancel}) return 5;
  return 0;
}

// Copies the first match, so changes to `button` do not reach the list. Asking for 0 finds the
// first button without a readable modal result.
bool TButtonList::GetButton(int32_t modal_result, TButtonRec& button) const {
  for (const TButtonRec& b : items_) {
    if (b.ModalResult() == modal_result) {
      button = b;
      return true;
    }
  }
  button.init();
  return false;
}

void TButtonList::SetButtonObject(size_t index, void* obj) {
  ZUV_ASSERT(index < items_.size(), "Button index out of range");
  // The pointer is only kept and compared here, never freed or followed.
  items_[index].Obj = obj;
}

void TButtonList::ClearButtonObjects() {
  for (TButtonRec& b : items_) b.Obj = nullptr;
}

// Compares addresses only; a null `obj` finds the first button that has no object.
bool TButtonList::FindButton(const void* obj, TButtonRec& button) const {
  for (const TButtonRec& b : items_) {
    if (b.Obj == obj) {
      button = b;
      return true;
    }
  }
  button.init();
  return false;
}

int32_t TButtonList::ForEach(const TForEachProc& proc) {
  int32_t visited = 0;
  bool go_on = true;
  for (TButtonRec& b : items_) {
    ++visited;
    // The callback gets the stored button and may change it, but must not add or remove buttons,
    // which would invalidate the loop. The button that stops the walk is counted too.
    proc(b, go_on);
    if (!go_on) break;
  }
  return visited;
}

}  // namespace zuv
