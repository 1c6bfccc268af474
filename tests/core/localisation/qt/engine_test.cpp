/*
 * The tests follow a text through the translation engine. A crawl walks a window, records its
 * components and turns their texts into originals, each with references saying where it was found;
 * applying a translation then writes through the bound references back into the widgets. The
 * Engine fixture hands translations over as JSON, while EngineChain loads form data, so that the
 * parser lists files in a folder and asks a test server. Order matters: a crawl has to bind the
 * widgets before an apply can reach them, and the applies started through the engine arrive while
 * the event loop runs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <atomic>
#include <mutex>

#include "core/text/format.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/qt/localisation_engine.h"
#include "support/http_test_server.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "support/translation_files.h"

namespace zuv {
namespace {

using zuv::testing::eventually;
using zuv::testing::raised;
using zuv::testing::TempDir;
using zuv::testing::TTestTranslatedText;

// An upper bound for slow machines; a wait ends as soon as its condition holds.
constexpr auto kWait = std::chrono::seconds(60);

// Runs the event loop until `done` or the time is up.
template <class F>
bool pump_until(F done, int timeout_ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the loop, so that a condition met during the last round counts even if
  // the time has run out.
  return done();
}
void pump_for(int ms) {
  // The condition is never true, so the loop runs for the whole time. Tests use it to give an
  // unwanted second event the chance to show up.
  pump_until([] { return false; }, ms);
}

// A style object with a text, as the elements of a style book hold them.
class TStyleText : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

public:
  // The parent owns the object. A null name leaves it unnamed, a case the crawl treats
  // differently.
  TStyleText(QObject* parent, const char* name, const char* text) : QObject(parent), text_(text) {
    if (name) setObjectName(name);
  }
  QString text() const { return text_; }
  void setText(const QString& value) { text_ = value; }

private:
  QString text_;
};

// The parent owns the label, so no test deletes it unless the deletion is the point. The text is
// read as UTF-8 because some tests use accents.
QLabel* label(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  if (name) l->setObjectName(name);
  return l;
}

// Returns null when the store has no original for the text, which lets a test compare the result
// directly.
IOriginalItemPtr original_of(TTranslationEngine& engine, const std::string& text) {
  IOriginalItemPtr original;
  return engine.store()->ByString(text, original) ? original : nullptr;
}

// (qualified name, property, kind) of every reference of an original.
std::vector<std::tuple<std::string, std::string, ESourceReference>> refs_of(const IOriginalItemPtr& original) {
  std::vector<std::tuple<std::string, std::string, ESourceReference>> out;
  // A missing original gives an empty list, just like one without references, so a test that needs
  // the difference checks original_of() first.
  if (original)
    for (const auto& r : original->internal_references()) out.emplace_back(r->comp_path(), r->prop_name(), r->source());
  return out;
}

std::shared_ptr<ITranslationInternal> french(TTranslationEngine& engine, const std::vector<TTestTranslatedText>& texts) {
  std::shared_ptr<ITranslationInternal> tx;
  const TJson doc = zuv::testing::translation_data_document("Zuv Pellora", "fr-FR", texts);
  // A non-fatal check, because the fatal ones need a function returning void. Callers therefore
  // test the returned pointer where it matters.
  EXPECT_TRUE(engine.load_translation_json(&doc, txsrc_local_file, tx));
  return tx;
}

class Engine : public ::testing::Test {
protected:
  // Deletes the engine while the fixture's members, the temporary folder among them, still exist.
  void TearDown() override { delete engine_.data(); }
  QPointer<TTranslationEngine> engine_ = new TTranslationEngine();
  TempDir dir_;
};

TEST_F(Engine, CrawlNamesComponentsFromTheirWindowAndStyleObjectsFromTheirBook) {
  QWidget window;
  window.setObjectName("SplashForm");
  auto* panel = new QWidget(&window);
  panel->setObjectName("MainPanel");
  label(panel, "htSoftTitle", "Video converter");
  label(panel, nullptr, "Nameless label");
  auto* book = new QObject(&window);
  book->setObjectName("StyleBookDark");
  // This property marks a plain object as a style book. References below it are reported as
  // lss_stylebook instead of lss_component.
  book->setProperty(kStyleBookProperty, true);
  auto* item = new QObject(book);
  // The platform goes into the path in brackets after the book's name, and the unnamed item itself
  // adds no part.
  item->setProperty(kStylePlatformProperty, "Windows 10 Desktop");
  // An empty text becomes no original, but the name still serves as a part of the path of the
  // object below.
  auto* css = new TStyleText(item, "CSSStyle", "");
  new TStyleText(css, "CssLookup", "Styled lookup");
  // An unnamed style object is dropped with everything below it, whereas an unnamed label is kept
  // under its class as "@QLabel".
  auto* nameless = new TStyleText(item, nullptr, "Nameless style");
  new TStyleText(nameless, "Below", "Below a nameless style");

  engine_->crawl_comps(&window, false, "/src/forms/splash_form.ui");

  using R = std::tuple<std::string, std::string, ESourceReference>;
  EXPECT_EQ(refs_of(original_of(*engine_, "Video converter")),
            (std::vector<R>{{"SplashForm.MainPanel.htSoftTitle", "Text", lss_component}}));
  EXPECT_EQ(refs_of(original_of(*engine_, "Nameless label")),
            (std::vector<R>{{"SplashForm.MainPanel.@QLabel", "Text", lss_component}}));
  EXPECT_EQ(refs_of(original_of(*engine_, "Styled lookup")),
            (std::vector<R>{{"SplashForm.StyleBookDark(Windows 10 Desktop).CSSStyle.CssLookup", "Text",
                             lss_stylebook}}));
  EXPECT_EQ(original_of(*engine_, "Nameless style"), nullptr);
  EXPECT_EQ(original_of(*engine_, "Below a nameless style"), nullptr);
  // Only the last part of the path given to the crawl is kept as the unit name.
  EXPECT_EQ(original_of(*engine_, "Video converter")->internal_references()[0]->unit_name(), "splash_form.ui");
  EXPECT_EQ(engine_->instance_count(), 3);  // two labels and one style object
}

TEST_F(Engine, NotLocalisedComponentsAndPropertiesAreLeftAlone) {
  QWidget window;
  window.setObjectName("W");
  auto* skipped = new QWidget(&window);
  skipped->setObjectName("Skipped");
  label(skipped, "Inner", "Inner text");
  QLabel* shown = label(&window, "Lbl", "Shown text");
  shown->setToolTip("Tip text");
  // An entry names a component, which covers its children too, or one property of a component.
  // Case does not count: "w.lbl.hint" silences the tooltip of W.Lbl and leaves its text alone.
  engine_->set_not_localised({"W.Skipped", "w.lbl.hint"});

  engine_->crawl_comps(&window, false, "");
  EXPECT_EQ(original_of(*engine_, "Inner text"), nullptr);
  EXPECT_EQ(original_of(*engine_, "Tip text"), nullptr);
  ASSERT_NE(original_of(*engine_, "Shown text"), nullptr);

  EXPECT_FALSE(engine_->is_localisable(skipped));
  EXPECT_TRUE(engine_->is_localisable(shown));
  EXPECT_FALSE(engine_->is_localisable(engine_.data()));
  // The result tells whether the call changed something, hence true now and false on the next
  // line.
  EXPECT_TRUE(engine_->set_localisable(skipped, true));   // it was listed
  EXPECT_FALSE(engine_->set_localisable(skipped, true));  // no more
  EXPECT_TRUE(engine_->is_localisable(skipped));
  EXPECT_TRUE(engine_->set_localisable(shown, false));
  EXPECT_FALSE(engine_->is_localisable(shown));

  // A reference given up is never captured again.
  auto ref = original_of(*engine_, "Shown text")->internal_references()[0];
  // Drops the reference from its original and adds its path with the property, "W.Lbl.Text", to
  // the list of things not localised. A second call finds nothing left to do and returns false.
  EXPECT_TRUE(engine_->dont_localise(ref));
  EXPECT_TRUE(original_of(*engine_, "Shown text")->internal_references().empty());
  const auto names = engine_->not_localised();
  EXPECT_NE(std::find(names.begin(), names.end(), "W.Lbl.Text"), names.end());
  EXPECT_FALSE(engine_->dont_localise(ref));
}

TEST_F(Engine, AtRunTimeOnlyKnownReferencesAreBoundWhileNewTextsStillBecomeOriginals) {
  // The stored original knows its text at W.Other, a component the window below does not have.
  ASSERT_TRUE(engine_->load_originals_json(
      R"({"originals":[{"id":"a","refs":[{"src":1,"uname":"","qname":"W.Other","pname":"Text"}],
          "flags":"","revn":1,"text":["Known text"]}]})",
      false));
  QWidget window;
  window.setObjectName("W");
  QLabel* known = label(&window, "Lbl", "Known text");
  label(&window, "Fresh", "Never seen text");

  // The second argument marks a crawl at run time. W.Lbl shows a known text, but no stored
  // reference names that place, so the label gets no record.
  engine_->crawl_comps(&window, true, "");
  TComponentRec rec;
  EXPECT_FALSE(engine_->find_component(known, rec, false));
  // Checked before the references, since refs_of() or an empty list alone would not tell a new
  // original from a missing one.
  ASSERT_NE(original_of(*engine_, "Never seen text"), nullptr);
  EXPECT_TRUE(original_of(*engine_, "Never seen text")->internal_references().empty());
  EXPECT_EQ(refs_of(original_of(*engine_, "Known text")).size(), 1u);

  // The same window crawled as at design time: now both labels get references, and the stored one
  // stays first in the list.
  engine_->crawl_comps(&window, false, "");
  using R = std::tuple<std::string, std::string, ESourceReference>;
  EXPECT_EQ(refs_of(original_of(*engine_, "Known text")),
            (std::vector<R>{{"W.Other", "Text", lss_component}, {"W.Lbl", "Text", lss_component}}));
  EXPECT_EQ(refs_of(original_of(*engine_, "Never seen text")), (std::vector<R>{{"W.Fresh", "Text", lss_component}}));
  ASSERT_TRUE(engine_->find_component(known, rec, false));
  EXPECT_EQ(rec.path, "W.Lbl");
}

TEST_F(Engine, ASecondCrawlKeepsTheFirstRecordsAndBindsAgain) {
  QWidget window;
  window.setObjectName("W");
  QLabel* lbl = label(&window, "Lbl", "Same text");
  engine_->crawl_comps(&window, false, "first.ui");
  TComponentRec first;
  ASSERT_TRUE(engine_->find_component(lbl, first, false));

  // Unbinds the widgets but keeps the references themselves, as the next line shows.
  engine_->store()->clear_instances();
  EXPECT_EQ(original_of(*engine_, "Same text")->internal_references()[0]->instance(), nullptr);
  engine_->crawl_comps(&window, true, "second.ui");
  // Crawled a second time to show that neither records nor references pile up. The file name stays
  // the one of the first crawl.
  engine_->crawl_comps(&window, true, "third.ui");
  TComponentRec again;
  ASSERT_TRUE(engine_->find_component(lbl, again, false));
  EXPECT_EQ(again.file_name, "first.ui");
  EXPECT_EQ(again.props.size(), first.props.size());
  EXPECT_EQ(engine_->instance_count(), 1);
  const auto refs = original_of(*engine_, "Same text")->internal_references();
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]->instance(), lbl);

  // The store's originals glue a component that has no record yet.
  QWidget other;
  // Same names as the first window, so the label's path is again "W.Lbl" and fits the reference
  // already stored.
  other.setObjectName("W");
  QLabel* twin = label(&other, "Lbl", "Same text");
  engine_->prepare_component_crawler();
  TComponentRec glued;
  EXPECT_FALSE(engine_->find_component(twin, glued, false));
  // With true as the last argument a component without a record gets one from the store's
  // references; the same call with false just failed.
  ASSERT_TRUE(engine_->find_component(twin, glued, true));
  ASSERT_EQ(glued.props.size(), 1u);
  EXPECT_EQ(glued.props[0].prop->property_name, "Text");
  EXPECT_EQ(engine_->list_capturable_properties(twin).size(), 1u);
}

TEST_F(Engine, FreedWidgetsLeaveTheDictionaryWithTheirReferences) {
  // On the heap, because the test deletes it while the engine lives on.
  auto* window = new QWidget();
  window->setObjectName("W");
  QLabel* first = label(window, "First", "Shared text");
  label(window, "Second", "Shared text");
  QComboBox* combo = new QComboBox(window);
  combo->setObjectName("Cb");
  combo->addItems({"Fast", "Slow"});
  engine_->crawl_comps(window, false, "");
  ASSERT_EQ(engine_->instance_count(), 3);
  ASSERT_EQ(original_of(*engine_, "Shared text")->internal_references().size(), 2u);

  // Qt also takes the label out of its parent, so deleting the window later does not free it
  // twice.
  delete first;
  EXPECT_EQ(engine_->instance_count(), 2);
  using R = std::tuple<std::string, std::string, ESourceReference>;
  EXPECT_EQ(refs_of(original_of(*engine_, "Shared text")), (std::vector<R>{{"W.Second", "Text", lss_component}}));

  delete window;
  EXPECT_EQ(engine_->instance_count(), 0);
  // Applying afterwards touches nothing freed (the sanitizer run checks).
  auto tx = french(*engine_, {{{"Shared text"}, {"Texte commun"}}, {{"Fast", "Slow"}, {"Rapide", "Lent"}}});
  ASSERT_TRUE(tx);
  tx->Apply();
  // The result is 0 and not -1: the original is still in the store, but no widget is bound to it
  // any more.
  EXPECT_EQ(engine_->apply_connected_string("Shared text"), 0);
}

TEST_F(Engine, RevisionUpdates) {
  engine_->set_revision_update(txrev_autoinc);
  engine_->set_revision(5);
  // A new revision may be asked for only between the start and the end of an update; outside one
  // it raises, and ending one returns false.
  EXPECT_NE(raised<EAssertionFailed>([&] { engine_->new_revision(); }).find("Asked new revision while not updating"),
            std::string::npos);
  EXPECT_FALSE(engine_->end_revision_update());

  QWidget window;
  window.setObjectName("W");
  label(&window, "Lbl", "Revised text");
  // Starts a revision update of its own, which is why the explicit start on the next line is
  // refused.
  engine_->begin_crawl(nullptr);
  EXPECT_FALSE(engine_->start_revision_update());  // one runs
  // Automatic increment counts on from the revision set above: 5 + 1 = 6.
  EXPECT_EQ(engine_->new_revision(), 6);
  engine_->crawl_comps(&window, false, "");
  EXPECT_TRUE(engine_->end_revision_update());  // a reference of revision 6 exists
  EXPECT_EQ(engine_->revision(), 6);

  engine_->begin_crawl(nullptr);
  // The references exist since the first crawl, so none carries a new number and the revision
  // stays at 6 instead of going to 7.
  engine_->crawl_comps(&window, false, "");  // nothing new
  engine_->end_crawl();
  EXPECT_EQ(engine_->revision(), 6);

  engine_->set_revision_update(txrev_unixtime);
  // Read before the update starts, so the comparison holds even if the clock moves on to the next
  // second in between.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  ASSERT_TRUE(engine_->start_revision_update());
  EXPECT_GE(engine_->new_revision(), before);
  // A number was handed out but no reference uses it, so the update ends with false and the old
  // revision stays.
  EXPECT_FALSE(engine_->end_revision_update());
  EXPECT_EQ(engine_->revision(), 6);
}

TEST_F(Engine, OriginalsFile) {
  engine_->set_soft_name("Zuv Pellora");
  engine_->set_folder_path(dir_ / "lang");
  EXPECT_EQ(engine_->build_originals_qpath(), dir_ / "lang/Zuv Pellora_originals.json");
  QWidget window;
  window.setObjectName("W");
  label(&window, "Lbl", "Saved text");
  label(&window, "Other", "Été indien");
  engine_->crawl_comps(&window, false, "");

  // An empty path means the one made from the folder and the software name, which is read back on
  // the next line.
  ASSERT_TRUE(engine_->save_originals(""));
  const TJson file = TJson::parse(zuv::testing::file_bytes(dir_ / "lang/Zuv Pellora_originals.json"));
  std::vector<std::string> keys;
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
  // Compared as a list, so the order of the keys in the file is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"originals", "revision", "software_name", "timestamp", "folder_path",
                                            "update_url", "revision_update", "sensitive_key"}));
  EXPECT_EQ(file["revision_update"], "txrev_unixtime");
  EXPECT_EQ(file["timestamp"].get<int64_t>(), engine_->save_timestamp());
  EXPECT_EQ(file["originals"].size(), 2u);
  const TJson all = TJson::parse(engine_->save_originals_json(true));
  EXPECT_EQ(all.begin().key(), "zuv_type");
  EXPECT_EQ(all["zuv_type"], "translation_originals");
  // The full form is the file's eight keys with "zuv_type" put in front; the short form has two.
  EXPECT_EQ(all.size(), 9u);
  EXPECT_EQ(TJson::parse(engine_->save_originals_json(false)).size(), 2u);

  // Read back into a fresh engine.
  TTranslationEngine other;
  ASSERT_TRUE(other.load_originals(dir_ / "lang/Zuv Pellora_originals.json"));
  EXPECT_EQ(other.soft_name(), "Zuv Pellora");
  EXPECT_EQ(other.tx_path(), dir_ / "lang");
  EXPECT_NE(original_of(other, "Été indien"), nullptr);
  // A file without software name clears the engine and fails.
  dir_.write("nameless.json", R"({"originals":[{"id":"x","refs":[],"flags":"","revn":1,"text":["Lost"]}]})");
  EXPECT_FALSE(other.load_originals(dir_ / "nameless.json"));
  EXPECT_EQ(other.store()->original_items().size(), 0u);
  EXPECT_FALSE(other.load_originals(dir_ / "missing.json"));

  // A folder that cannot be made.
  dir_.write("plain_file", "x");
  // A regular file stands where the parent folder would have to be, so the folder cannot be
  // created below it.
  engine_->set_folder_path(dir_ / "plain_file/lang");
  const std::string target = engine_->build_originals_qpath();
  EXPECT_EQ(raised<EZuvException>([&] { engine_->save_originals(""); }),
            zuv::format("Impossible de créer le dossier cible pour \"%s\"", target));

  engine_->set_folder_path("C:\\Users\\me\\lang");
  EXPECT_EQ(engine_->folder_path(), "C:/Users/me/lang");
}

TEST_F(Engine, FormDataCarriesTheStoredValuesAndTheOriginalsOnlyWhenThereAreSome) {
  // The engine loaded from the data makes the folder the data names.
  engine_->set_folder_path(dir_ / "lang");
  engine_->set_soft_name("Zuv Pellora");
  engine_->set_not_localised({"W.Lbl.Text", "user@example.com"});
  // Nothing has been crawled yet, so the store is empty and the key is left out altogether.
  EXPECT_FALSE(TJson::parse(engine_->save_form_data()).contains("OriginalsJSON"));
  QWidget window;
  window.setObjectName("W");
  label(&window, "Other", "Stored text");
  engine_->crawl_comps(&window, false, "");
  const std::string data = engine_->save_form_data();
  ASSERT_TRUE(TJson::parse(data).contains("OriginalsJSON"));

  TTranslationEngine other;
  other.load_form_data(data);
  EXPECT_EQ(other.soft_name(), "Zuv Pellora");
  // The list comes back sorted without regard to case. By plain character codes "W" (87) would
  // come before "u" (117).
  EXPECT_EQ(other.not_localised(), (std::vector<std::string>{"user@example.com", "W.Lbl.Text"}));
  EXPECT_EQ(other.capture().Count(), 10);
  EXPECT_EQ(other.autoload_sources(), source_bit(txsrc_local_file) | source_bit(txsrc_online));
  ASSERT_NE(original_of(other, "Stored text"), nullptr);
  EXPECT_EQ(refs_of(original_of(other, "Stored text")).size(), 1u);
  // The loaded engine registered its parser process-wide; it goes with it.
  std::shared_ptr<ITranslationParser> global;
  ASSERT_TRUE(global_translation_parser(global));
  EXPECT_EQ(global, other.parser());
  // Broken JSON surfaces as the program's own exception type and not as that of the JSON library.
  EXPECT_THROW(other.load_form_data("{broken"), EZuvException);
}

TEST_F(Engine, TranslationsReachBoundWidgetsEntriesAndWindowsMadeLater) {
  QWidget window;
  window.setObjectName("W");
  QLabel* lbl = label(&window, "Lbl", "Open files");
  auto* combo = new QComboBox(&window);
  combo->setObjectName("Cb");
  // The entries form one original of five strings. The translation below has three, so "Four" and
  // "Five" stay as they are.
  combo->addItems({"One", "Two", "Three", "Four", "Five"});
  label(&window, "Untranslated", "Nobody translated this");
  engine_->crawl_comps(&window, false, "");

  auto tx = french(*engine_, {{{"Open files"}, {"Ouvrir des fichiers"}},
                              {{"One", "Two", "Three", "Four", "Five"}, {"Un", "Deux", "Trois"}}});
  ASSERT_TRUE(tx);
  tx->Apply();
  EXPECT_EQ(lbl->text(), "Ouvrir des fichiers");
  ASSERT_EQ(combo->count(), 5);
  const QStringList entries = {combo->itemText(0), combo->itemText(1), combo->itemText(2), combo->itemText(3),
                               combo->itemText(4)};
  EXPECT_EQ(entries, (QStringList{"Un", "Deux", "Trois", "Four", "Five"}));

  // A window made after the apply.
  QWidget later;
  later.setObjectName("Later");
  QLabel* late = label(&later, "Lbl", "Open files");
  QLabel* unknown = label(&later, "Unknown", "A text no one captured");
  // The call translates the label below the window, yet its result is false, so the result does
  // not tell whether a text changed.
  EXPECT_FALSE(engine_->localise_control(&later));
  EXPECT_EQ(late->text(), "Ouvrir des fichiers");
  EXPECT_EQ(unknown->text(), "A text no one captured");

  // A window that shows a text already translated (the translate hook)
  // belongs to its original: a later translation reaches it.
  QWidget hooked;
  hooked.setObjectName("W");
  QLabel* shown_french = label(&hooked, "Lbl", "Ouvrir des fichiers");
  // The French text leads back to its original through the translation applied above, and W.Lbl is
  // a place the store already knows, so the label is bound.
  engine_->crawl_comps(&hooked, true, "");
  // The helper files every text under "fr-FR"; what matters here is that a second translation
  // replaces the first.
  auto german = french(*engine_, {{{"Open files"}, {"Dateien öffnen"}}});
  german->Apply();
  EXPECT_EQ(shown_french->text(), "Dateien öffnen");
  EXPECT_EQ(lbl->text(), "Dateien öffnen");

  lbl->setText("Open files");
  // Two bound labels take part, the one just reset by hand and the one in the hooked window. A
  // known text without translation gives 0 and an unknown one -1.
  EXPECT_EQ(engine_->apply_connected_string("Open files"), 2);
  EXPECT_EQ(lbl->text(), "Dateien öffnen");
  EXPECT_EQ(engine_->apply_connected_string("Nobody translated this"), 0);
  EXPECT_EQ(engine_->apply_connected_string("Not an original"), -1);
}

TEST_F(Engine, ACaptureErrorEndsTheApplicationCrawlWithoutLeavingIt) {
  Tcaptured_properties capture = engine_->capture();
  // A size cannot be compared, so this filter raises as soon as the Text entry is tried on a
  // widget.
  capture.FindByPropname("Text")->filter = {".size=1"};
  engine_->set_capture(capture);
  int crawled = 0;
  engine_->OnApplicationCrawled = [&](TTranslationEngine*) { ++crawled; };
  QWidget window;
  window.setObjectName("W");
  label(&window, "Lbl", "Any text");
  EXPECT_EQ(raised<EZuvException>([&] { engine_->crawl_comps(&window, true, ""); }),
            "TODO: type de propriété non supporté");
  // The direct crawl above lets the error out; this one keeps it in, and the crawled callback is
  // not called.
  EXPECT_NO_THROW(engine_->crawl_application());
  EXPECT_EQ(crawled, 0);

  // With no entries no filter is evaluated, so the same window is crawled to the end and the
  // callback runs once.
  engine_->set_capture(Tcaptured_properties());
  engine_->crawl_application();
  EXPECT_EQ(crawled, 1);
}

// --- with the parser: the translation files and the translation service

class EngineChain : public zuv::testing::HttpServerTest {
protected:
  void TearDown() override {
    // The engine goes first, while the server it may still be asking is up. The pointer is null if
    // the test has already deleted the engine, and deleting null does nothing.
    delete engine_.data();
    zuv::testing::HttpServerTest::TearDown();
  }

  // An engine loaded from form data naming the folder and the service.
  void load(const std::string& service) {
    engine_ = new TTranslationEngine();
    // The callbacks are set before the form data is loaded, because loading starts the automatic
    // listing and a later callback could miss the first list.
    engine_->OnTranslationListChanged = [this](TTranslationEngine*, const std::vector<TTranslationAvailable>& list) {
      std::lock_guard g(m_);
      list_sizes_.push_back(list.size());
    };
    engine_->OnTranslationAfterApply = [this](TTranslationEngine*, const std::shared_ptr<ITranslation>&, bool) {
      ++applied_;
    };
    const TJson data = {{"soft_name", "Zuv Pellora"},
                        {"folder_path", dir_ / "lang"},
                        {"update_url", service},
                        {"autoload_sources", {"txsrc_local_file", "txsrc_online"}}};
    engine_->load_form_data(data.dump());
  }
  std::vector<size_t> list_sizes() {
    // Returns a copy made under the lock, so the caller can compare it while further lists come
    // in.
    std::lock_guard g(m_);
    return list_sizes_;
  }
  bool idle() {
    auto p = engine_->parser();
    // Listing and loading have separate states, and both have to be at rest. Without a parser the
    // answer is false.
    return p && p->state() != tps_working && p->load_state() != tps_working;
  }

  TempDir dir_;
  QPointer<TTranslationEngine> engine_;
  std::mutex m_;
  std::vector<size_t> list_sizes_;
  std::atomic<int> applied_{0};
};

TEST_F(EngineChain, LocalThenOnlineListsThenALoadAppliedOnce) {
  server_->route("/get_translation.php",
                 R"({"soft":"Zuv Pellora","list":[{"locale":"de_DE","channel":"public","revn":1700000000,
                     "url":"/dl/de","fname":"de.json","tx_count":1,"or_count":1}]})");
  // Counted beforehand, so that the check below measures what this test adds and not what the
  // server saw earlier.
  const size_t asked = server_->requests("/get_translation.php").size();
  // Written before the engine is loaded, so that the first listing finds the file.
  zuv::testing::write_translation_files(dir_ / "lang", "Zuv Pellora", "fr-FR",
                                        {{{"Open files"}, {"Ouvrir des fichiers"}}});
  QWidget window;
  window.setObjectName("W");
  QLabel* lbl = label(&window, "Lbl", "Open files");

  load(server_->https_url("/get_translation.php"));
  engine_->crawl_comps(&window, false, "");
  ASSERT_TRUE(eventually([&] { return list_sizes().size() >= 2 && idle(); }, kWait));
  // The second list holds both sources: the French file and the German entry of the service.
  EXPECT_EQ(list_sizes(), (std::vector<size_t>{1, 2}));  // the local list, then the online one
  EXPECT_EQ(engine_->parser()->operation(), txsrc_online);
  pump_for(300);
  EXPECT_EQ(server_->requests("/get_translation.php").size(), asked + 1);  // nothing more
  EXPECT_EQ(list_sizes().size(), 2u);

  // The key is the locale and the channel joined by "|", as translation_key() gives it further
  // down.
  ASSERT_TRUE(engine_->start_load_translation("fr-FR|local", ""));
  // The event loop has to run here for the finished load to be applied to the widgets.
  ASSERT_TRUE(pump_until([&] { return applied_ >= 1; }));
  // Time for a second apply to show up, since one load is expected to be applied exactly once.
  pump_for(300);
  EXPECT_EQ(applied_, 1);
  EXPECT_EQ(lbl->text(), "Ouvrir des fichiers");
  int loaded = 0;
  for (const TTranslationAvailable& entry : engine_->availables())
    if (entry.loaded) {
      ++loaded;
      EXPECT_EQ(translation_key(entry), "fr-FR|local");
    }
  EXPECT_EQ(loaded, 1);
}

TEST_F(EngineChain, AnEngineGoneBeforeItsLoadEndsHearsNothingAndAppliesNothing) {
  zuv::testing::write_translation_files(dir_ / "lang", "Zuv Pellora", "fr-FR",
                                        {{{"Open files"}, {"Ouvrir des fichiers"}}});
  QWidget window;
  window.setObjectName("W");
  QLabel* lbl = label(&window, "Lbl", "Open files");

  // Without a service address there is just the local list to wait for.
  load("");
  engine_->crawl_comps(&window, false, "");
  ASSERT_TRUE(eventually([&] { return list_sizes().size() >= 1 && idle(); }, kWait));
  // A share of its own keeps the parser alive after the engine is deleted, so that its load state
  // can still be watched.
  std::shared_ptr<ITranslationParser> parser = engine_->parser();
  ASSERT_TRUE(engine_->start_load_translation("fr-FR|local", ""));
  delete engine_.data();
  std::shared_ptr<ITranslationParser> global;
  EXPECT_FALSE(global_translation_parser(global));
  // The load ends on its own without the engine. The event loop then runs for a while, so that a
  // result still on its way would reach the label.
  ASSERT_TRUE(eventually([&] { return parser->load_state() != tps_working; }, kWait));
  pump_for(300);
  EXPECT_EQ(lbl->text(), "Open files");
  EXPECT_EQ(applied_, 0);

  // An apply posted just before the engine goes arrives to nothing.
  load("");
  engine_->crawl_comps(&window, false, "");
  auto tx = french(*engine_, {{{"Open files"}, {"Ouvrir des fichiers"}}});
  // Posts the apply instead of running it at once. The engine is deleted before the event loop
  // gets to it, so the label keeps its text.
  engine_->start_apply_translation(tx);
  delete engine_.data();
  pump_for(200);
  EXPECT_EQ(lbl->text(), "Open files");
}

}  // namespace
}  // namespace zuv

#include "engine_test.moc"
