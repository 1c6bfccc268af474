/*
 * Exercises a notification instance on its own, with no service or window behind it. Instances
 * come from new_notification, are filled through buttons, message-dialog set-up, parameters or a
 * button script, and are then read back and compared with literal values. The last test casts to
 * INotificationInstanceInternal to change the state by hand and follows the completion from
 * set_state to its two listeners. TRememberedAnswer exists so that one test can hand a real
 * setting to build_message_dialog.
 */
#include <gtest/gtest.h>

#include "core/notifications/notif_interfaces.h"
#include "core/settings/appsettings_core.h"
#include "core/settings/appsettings_values.h"
#include "support/raised.h"

namespace zuv {

// A remembered answer, as a program's settings keep it.
struct TRememberedAnswer {
  // The option test expects this default back as the modal result; 6 is also the result of the Yes
  // button.
  int32_t answer = 6;
};
ZUV_DESCRIBE_RECORD(TRememberedAnswer, "tests.notifications", answer)

namespace {

using zuv::testing::raised;

using Props = std::vector<std::pair<std::string, std::string>>;

// Flattens the properties to name and value pairs in stored order, so a comparison fails on a
// changed order as well as on a changed value.
Props props_of(const TButtonRec& b) {
  Props props;
  for (const TObjProp& p : b.props) props.emplace_back(p.name, p.value);
  return props;
}

TEST(NotificationInstance, StartsEmpty) {
  auto n = new_notification("file_overwrite", "TargetFileChoice");
  EXPECT_EQ(n->uid(), "file_overwrite");
  EXPECT_EQ(n->dialog_id(), "TargetFileChoice");
  EXPECT_EQ(n->state(), ENotificationInstanceState::notification_state_empty);
  EXPECT_EQ(n->modal_result(), 0);
  EXPECT_TRUE(n->dialog_flags().empty());
  EXPECT_EQ(n->dialog_buttons().Count(), 0u);
  EXPECT_EQ(n->dialog_parameters().size(), 0u);
  EXPECT_EQ(n->show_time(), 0.0);
  EXPECT_EQ(n->close_time(), 0.0);
  // Both start at 99, which no answer here uses, so the check after the false return shows that
  // result was left untouched.
  int32_t result = 99;
  uint32_t delay = 99;
  EXPECT_FALSE(n->have_auto_answer(result, delay));
  EXPECT_EQ(result, 99);
  n->set_auto_answer(1, 10);
  EXPECT_TRUE(n->have_auto_answer(result, delay));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(delay, 10u);
}

TEST(NotificationInstance, StandardButtons) {
  struct Case {
    int32_t modal_result;
    std::string style;
    std::string hint;
    std::string caption;
    Props props;
  };
  // Result 0 yields no properties even though a style is passed, while 20 has no caption but keeps
  // its properties. -3 shows that a negative result is stored like a positive one. An empty style
  // or hint leaves its property out, and modalresult comes first.
  const Case cases[] = {
      {0, "ButtonStyleX", "", "", {}},
      {20, "ButtonStyleX", "", "", {{"modalresult", "20"}, {"StyleLookup", "ButtonStyleX"}}},
      {8, "", "Leave this", "Close", {{"modalresult", "8"}, {"hint", "Leave this"}}},
      {52, "S", "", "Open log", {{"modalresult", "52"}, {"StyleLookup", "S"}}},
      {-3, "", "", "", {{"modalresult", "-3"}}},
  };
  for (const Case& c : cases) {
    auto n = new_notification("q", "TGeneralDialog");
    const TButtonRec b = n->add_standard_button(c.modal_result, c.style, c.hint);
    ASSERT_EQ(n->dialog_buttons().Count(), 1u) << c.modal_result;
    EXPECT_EQ(n->dialog_buttons()[0].Caption, c.caption) << c.modal_result;
    EXPECT_EQ(props_of(n->dialog_buttons()[0]), c.props) << c.modal_result;
    // The returned record is held to the same expectation as the stored one, so a caller can read
    // either.
    EXPECT_EQ(props_of(b), c.props) << c.modal_result;
  }
}

TEST(NotificationInstance, AStandardButtonIsAddedOncePerModalResult) {
  auto n = new_notification("q", "TGeneralDialog");
  n->add_standard_button(6, "A", "");
  // Returns the button already in the list: style A stays, and the new style and hint are dropped.
  const TButtonRec again = n->add_standard_button(6, "B", "hint");
  EXPECT_EQ(n->dialog_buttons().Count(), 1u);
  EXPECT_EQ(props_of(again), (Props{{"modalresult", "6"}, {"StyleLookup", "A"}}));
  // Buttons without modal result are never merged.
  n->add_standard_button(0, "", "");
  n->add_standard_button(0, "", "");
  // One button for result 6 plus two for result 0 makes 3.
  EXPECT_EQ(n->dialog_buttons().Count(), 3u);
}

TEST(NotificationInstance, MessageDialogWithoutOption) {
  auto n = new_notification("q", "TGeneralDialog");
  // Added first so that the script below shows it gone: building a message dialog replaces earlier
  // buttons instead of appending to them.
  n->add_standard_button(5, "", "");
  n->build_message_dialog("Title", "<b>Body</b>", TMsgDlgType::mtConfirmation,
                          {TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbOK}, nullptr);
  EXPECT_EQ(n->dialog_flags(), SDialogFlags{EDialogFlags::dialogflag_modal});
  // The set was given as Cancel, OK but comes out as Ok, Cancel, so the caller's order does not
  // matter. Cancel gets a style although none was passed.
  EXPECT_EQ(n->dialog_buttons().GetScript(),
            "Ok<modalresult=\"1\">,Cancel<modalresult=\"2\" StyleLookup=\"ButtonStyleActionNoZUV\">");
  const TNotificationParameters& p = n->dialog_parameters();
  EXPECT_EQ(p.value_or<std::string>("title", ""), "Title");
  EXPECT_EQ(p.value_or<std::string>("body", ""), "<b>Body</b>");
  // The type is stored as int32_t, 3 for mtConfirmation; the fallback -1 would reveal an entry
  // that is missing or of another type.
  EXPECT_EQ(p.value_or<int32_t>("dialog_type", -1), 3);
  EXPECT_FALSE(p.contains("ioption"));
  EXPECT_EQ(n->modal_result(), 0);
}

TEST(NotificationInstance, MessageDialogButtonsComeInMessageBoxOrder) {
  auto n = new_notification("q", "TGeneralDialog");
  TMsgDlgButtons all;
  // Sets the low 14 bits. 12 buttons are expected back, so two of the bits yield no button.
  all.bits = 0x3FFF;
  n->build_message_dialog("", "", TMsgDlgType::mtCustom, all, nullptr);
  std::vector<std::string> captions;
  std::vector<int32_t> results;
  std::vector<bool> styled;
  for (const TButtonRec& b : n->dialog_buttons()) {
    captions.push_back(b.Caption);
    results.push_back(b.ModalResult());
    // Two properties count as styled: modalresult takes one place and the style the other.
    styled.push_back(b.props.size() == 2);
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Yes", "No", "Ok", "Cancel", "Abort", "Retry", "Ignore", "All",
                                                "No to all", "Yes to all", "Help", "Close"}));
  EXPECT_EQ(results, (std::vector<int32_t>{6, 7, 1, 2, 3, 4, 5, 12, 13, 14, 9, 8}));
  EXPECT_EQ(styled, (std::vector<bool>{false, true, false, true, true, false, false, false, true, false, false, true}));
  // Try again and Continue are no message-box buttons.
  TButtonRec none;
  EXPECT_FALSE(n->dialog_buttons().GetButton(10, none));
}

TEST(NotificationInstance, MessageDialogWithAnOptionStartsFromTheRememberedAnswer) {
  auto store = new_app_settings({});
  const TRememberedAnswer defaults;
  // Registers the record with answer at its default; its one field gives one setting, which is
  // handed to the dialog below.
  const auto settings = store->add_record("", &type_info_of<TRememberedAnswer>(), &defaults, nullptr);
  ASSERT_EQ(settings.size(), 1u);

  auto n = new_notification("q", "TGeneralDialog");
  n->build_message_dialog("t", "b", TMsgDlgType::mtWarning, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, settings[0]);
  // Nobody has answered yet: the 6 comes from the setting's value.
  EXPECT_EQ(n->modal_result(), 6);
  EXPECT_EQ(n->dialog_flags(),
            (SDialogFlags{EDialogFlags::dialogflag_modal, EDialogFlags::dialogflag_remember_enabled}));
  std::shared_ptr<IAppSetting> option;
  ASSERT_TRUE(n->dialog_parameters().try_get("ioption", option));
  EXPECT_EQ(option, settings[0]);
  store->clear();
}

TEST(NotificationInstance, AParameterKeyIsAddedOnce) {
  auto n = new_notification("q", "TGeneralDialog");
  n->dialog_parameters().add("title", std::string("first"));
  // A second add under the same key raises, with the key in the message, and the first value
  // stays. build_message_dialog adds a title of its own, so it raises too on an instance that
  // already has one.
  EXPECT_NE(raised<ENotificationParameterError>([&] { n->dialog_parameters().add("title", std::string("x")); })
                .find("title"),
            std::string::npos);
  EXPECT_FALSE(raised<ENotificationParameterError>([&] {
                 n->build_message_dialog("t", "b", TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}, nullptr);
               }).empty());
  EXPECT_EQ(n->dialog_parameters().value_or<std::string>("title", ""), "first");
  // A value of another type is not handed out.
  n->dialog_parameters().add("scale_x", 1.5f);
  double wrong = 0;
  // Stored as float and asked for as double: the lookup wants the exact type and converts nothing.
  EXPECT_FALSE(n->dialog_parameters().try_get("scale_x", wrong));
  EXPECT_EQ(n->dialog_parameters().value_or("scale_x", 1.0f), 1.5f);
}

TEST(NotificationInstance, ButtonScriptsFillTheListAndABrokenOneKeepsWhatCameBefore) {
  auto n = new_notification("q", "TGeneralDialog");
  n->add_standard_button(1, "", "");
  // With false the script appends, so the button added before plus Yes makes 2. With true the old
  // buttons go first.
  EXPECT_TRUE(n->build_buttons_from_script("Yes<modalresult=6>", false));
  EXPECT_EQ(n->dialog_buttons().Count(), 2u);
  // The escape in No's hint is not accepted. Yes came before it and is kept, Later is not reached,
  // and the call returns false.
  EXPECT_FALSE(n->build_buttons_from_script(R"(Yes<modalresult=6>,No<hint=\z>,Later)", true));
  ASSERT_EQ(n->dialog_buttons().Count(), 1u);
  EXPECT_EQ(n->dialog_buttons()[0].Caption, "Yes");
}

TEST(NotificationInstance, EnteringAStateCallsTheCompletionOnce) {
  auto n = new_notification("q", "TGeneralDialog");
  struct TCompletion : INotificationCompletion {
    // Not owned: points at the test's local vector, which must still exist when set_state calls
    // the listener.
    std::vector<std::string>* order;
    void OnNotificationInstanceCompleted(const INotificationInstancePtr& i) override {
      order->push_back("interface " + i->uid());
    }
  };
  std::vector<std::string> order;
  auto completion = std::make_shared<TCompletion>();
  completion->order = &order;
  n->set_completion_interface(completion);
  n->set_completion_callback([&](const INotificationInstancePtr& i) {
    // Called outside the lock: the instance can be read.
    order.push_back("callback " + std::to_string(i->modal_result()));
  });
  n->set_modal_result(7);
  auto internal = std::dynamic_pointer_cast<INotificationInstanceInternal>(n);
  ASSERT_TRUE(internal);
  internal->set_state(ENotificationInstanceState::notification_state_presented);
  const TDateTime closed = n->close_time();
  // An unset time is 0.0, so a value this large shows that entering the state stamped it from the
  // clock.
  EXPECT_GT(closed, 40000.0);
  // Setting the state it already has does nothing: neither listener runs again and the close time
  // stays.
  internal->set_state(ENotificationInstanceState::notification_state_presented);
  EXPECT_EQ(order, (std::vector<std::string>{"callback 7", "interface q"}));
  EXPECT_EQ(n->close_time(), closed);
  EXPECT_EQ(n->presentation_time(), 0.0);
  internal->set_state(ENotificationInstanceState::notification_state_showing);
  EXPECT_GT(n->presentation_time(), 40000.0);
  // Showing is a different state, so both listeners run once more and the list grows from 2 to 4.
  // Completion follows state changes, not just the answer.
  EXPECT_EQ(order.size(), 4u);
}

}  // namespace
}  // namespace zuv
