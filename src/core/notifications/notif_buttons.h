// A dialog's buttons as data: each button record carries a caption, an
// optional action script (run by the action registry, notif_actions.h) and
// property assignments that the presenting dialog applies by name to the
// control it makes (modal result, style, hint...). A whole list can be written
// and read as one button script:
//
//   Ok<modalresult=1>,Cancel<modalresult=2 StyleLookup="ButtonStyleActionNoZUV">
//
// The records and the list have no lock: the thread that builds a
// notification fills them before the push, the GUI thread reads them after.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/type_descriptors.h"

namespace zuv {

// The standard answers and the program's own (32..52) as modal results.
inline constexpr int32_t mrNone = 0;
inline constexpr int32_t mrOk = 1;
inline constexpr int32_t mrCancel = 2;
inline constexpr int32_t mrAbort = 3;
inline constexpr int32_t mrRetry = 4;
inline constexpr int32_t mrIgnore = 5;
inline constexpr int32_t mrYes = 6;
inline constexpr int32_t mrNo = 7;
inline constexpr int32_t mrClose = 8;
inline constexpr int32_t mrHelp = 9;
inline constexpr int32_t mrTryAgain = 10;
inline constexpr int32_t mrContinue = 11;
inline constexpr int32_t mrAll = 12;
inline constexpr int32_t mrNoToAll = 13;
inline constexpr int32_t mrYesToAll = 14;
inline constexpr int32_t mrUpdate = 32;
inline constexpr int32_t mrOpenLog = 52;

// The caption of a standard button ("Ok" for 1 ... "Open log" for 52),
// untranslated; empty for a code without one (0, 15..31, above 52, negative).
std::string standard_button_caption(int32_t modal_result);

// One property assignment of a button.
struct TObjProp {
  std::string name;
  std::string value;
};

// One button.
struct TButtonRec {
  // The control presenting the button, or nullptr; not owned.
  void* Obj = nullptr;
  std::string Caption;
  // Action words run when the button is pressed; empty when it only answers.
  std::string Action;
  std::vector<TObjProp> props;

  // Empties all four fields.
  void init();
  // The button's script: the trimmed caption, then, when there is an action
  // or a property, "<" action="..." name="value" ... ">" (double quotes
  // inside the action and the values are dropped).
  std::string GetScript() const;
  // The decimal value of the first property named exactly "modalresult"; 0
  // when there is none or it is not a decimal integer.
  int32_t ModalResult() const;
};

// A button as an object of its own.
class TButtonRecObject {
public:
  explicit TButtonRecObject(const TButtonRec& rec) : Fbutton_rec(rec) {}
  TButtonRec Fbutton_rec;
};

// The message-box buttons (GetButtonSet's bits, in the order of the bits).
enum class TMsgDlgBtn : uint8_t {
  mbOK, mbCancel, mbYes, mbNo, mbAbort, mbRetry, mbIgnore, mbClose, mbHelp, mbTryAgain, mbContinue,
  mbAll, mbNoToAll, mbYesToAll,
};
ZUV_DESCRIBE_ENUM(TMsgDlgBtn, "notif.buttons", mbOK, mbCancel, mbYes, mbNo, mbAbort, mbRetry, mbIgnore,
                  mbClose, mbHelp, mbTryAgain, mbContinue, mbAll, mbNoToAll, mbYesToAll)
using TMsgDlgButtons = TEnumSet<TMsgDlgBtn, uint16_t>;

// Message types of message-box dialogs (stored as "dialog_type" 0..4).
enum class TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The buttons of a dialog, in display order.
class TButtonList {
public:
  using TForEachProc = std::function<void(TButtonRec& button, bool& go_on)>;

  // Appends the buttons of a list script; true. The list is not emptied
  // first. An unknown escape fails the assertion "Unknown escape sequence";
  // the buttons appended before it stay.
  bool ParseButtons(std::string_view script);
  // The buttons' scripts joined by ",".
  std::string GetScript() const;
  // Only the button "Ok" with "modalresult" "1".
  void SetDefault();
  // The set of standard buttons present, by modal result.
  TMsgDlgButtons GetButtonSet() const;
  // The classic button-combination code of that set: OK+Cancel 1,
  // Abort+Retry+Ignore 2, Yes+No+Cancel 3, Yes+No 4, Retry+Cancel 5, else 0.
  int32_t GetMSWindowsButtonSet() const;
  // The first button with that modal result; false, `button` emptied, when none.
  bool GetButton(int32_t modal_result, TButtonRec& button) const;
  // Sets a button's control; an index outside the list fails the assertion.
  void SetButtonObject(size_t index, void* obj);
  void ClearButtonObjects();
  // The first button whose control is `obj`; false, `button` emptied, when none.
  bool FindButton(const void* obj, TButtonRec& button) const;
  // Calls `proc` with each button in place until it clears the flag; the
  // number of buttons visited.
  int32_t ForEach(const TForEachProc& proc);

  void Add(TButtonRec button) { items_.push_back(std::move(button)); }
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  TButtonRec& operator[](size_t index) { return items_.at(index); }
  const TButtonRec& operator[](size_t index) const { return items_.at(index); }
  std::vector<TButtonRec>::iterator begin() { return items_.begin(); }
  std::vector<TButtonRec>::iterator end() { return items_.end(); }
  std::vector<TButtonRec>::const_iterator begin() const { return items_.begin(); }
  std::vector<TButtonRec>::const_iterator end() const { return items_.end(); }

private:
  std::vector<TButtonRec> items_;
};

}  // namespace zuv
