/*
 * Checks a translation from its source to the screen: loading from files, JSON or the test server,
 * answering text lookups, writing bound properties and saving to the lookup folder. A translation
 * works against a store of originals and attaches its items to them, so the store has to be filled
 * before a load. The installed translator and the parser are global, and whoever sets them must
 * reset them so that later tests start without them. Two fixtures do this work, one for local
 * files and one for the server.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <fstream>
#include <sstream>

#include "core/text/international.h"
#include "core/localisation/localisation_available.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/localisation_parser.h"
#include "core/localisation/localisation_translation.h"
#include "core/files/path_utils.h"
#include "core/network/network_http_client.h"
#include "support/hostile_json.h"
#include "support/http_test_server.h"
#include "support/warning_lines.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using zuv::testing::HttpServerTest;
using zuv::testing::TempDir;
using zuv::testing::file_bytes;
using zuv::testing::folder_names;
using zuv::testing::write_file;

// Ends in a slash, so file names are appended to it directly.
const std::string kData = std::string(PELLORA_TEST_DATA_DIR) + "/translations/";

// The check does not end the calling test: for an unknown code the failure is recorded and the
// caller still receives the pointer as find_lang left it.
std::shared_ptr<ILocale> locale_of(const char* code) {
  std::shared_ptr<ILocale> locale;
  EXPECT_TRUE(international()->find_lang(code, locale)) << code;
  return locale;
}

TJson json_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return TJson::parse(text.str());
}

// A store with the four originals of the fixture, its lookup folder a
// temporary one.
class Translations : public ::testing::Test {
protected:
  // The originals must be loaded before a test loads a translation, because items find their
  // original by id. The temporary lookup folder keeps saved files out of the real one.
  void SetUp() override {
    const TJson originals = json_file(kData + "originals.json");
    ASSERT_EQ(store_->load_originals_json(&originals), 4);
    store_->set_lookup_folder(dir_ / "lang");
  }
  // Apply and some tests install a translator globally. It is taken out first, so that it does not
  // stay in use once the store is emptied.
  void TearDown() override {
    set_translator(nullptr);
    store_->clear();
  }
  // Init supplies the locale and the soft name from which the file names are built. No items are
  // loaded yet.
  std::shared_ptr<ITranslationInternal> french() {
    auto t = new_translation_object(store_, locale_of("fr-FR"), txsrc_local_file);
    t->Init(locale_of("fr-FR"), "Zuv Pellora");
    return t;
  }

  // Declared before the store, so it is destroyed after it and the folder outlives the store that
  // points to it.
  TempDir dir_;
  std::shared_ptr<INakedOriginalProvider> store_ = new_naked_original_provider();
};

TEST_F(Translations, FileNamesFollowSoftNameAndLocale) {
  auto t = french();
  EXPECT_EQ(t->meta_file_path(), dir_ / "lang/Zuv Pellora_fr-FR_meta.json");
  EXPECT_EQ(t->data_file_path(), dir_ / "lang/Zuv Pellora_fr-FR_data.json");
  // Without a locale, "0000" stands where the code would be, so the name keeps its shape.
  t->Init(nullptr, "Zuv Pellora");
  EXPECT_EQ(t->meta_file_path(), dir_ / "lang/Zuv Pellora_0000_meta.json");
}

TEST_F(Translations, ADataFileWithMetaLoadsInOneCall) {
  // The locale is null here on purpose: locale, soft name and revision all have to come from the
  // file.
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  EXPECT_EQ(t->load_file(kData + "Zuv Pellora_fr-FR_data.json"), txs_loaded);
  EXPECT_EQ(t->locale(), locale_of("fr-FR"));
  EXPECT_EQ(t->soft_name(), "Zuv Pellora");
  EXPECT_EQ(t->revision(), 1700000000);
  EXPECT_EQ(t->informations().at("translator"), "Zo\xC3\xA9");
  EXPECT_EQ(t->informations().size(), 1u);  // the last element has no partner
  const TTranslationStats stats = t->internal_stats();
  // Three of the four originals have a translation; "Open" is the one without.
  EXPECT_EQ(stats.available_count, 3);
  EXPECT_EQ(stats.orphan_translation, 1);
  EXPECT_EQ(stats.original_count, 4);
  // After a load the path is that of the file read, not one built from the lookup folder.
  EXPECT_EQ(t->meta_file_path(), kData + "Zuv Pellora_fr-FR_data.json");
}

// Damaged translation files load nothing usable: the load either refuses
// them with the library's error or takes nothing from them.
TEST_F(Translations, DamagedFilesLoadNothingUsable) {
  std::ifstream in(kData + "Zuv Pellora_fr-FR_data.json");
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string good = whole.str();
  // The cases go from text that is no JSON at all to well-formed JSON whose members have the wrong
  // types. The latter pass the parser and must be caught when the values are read.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not JSON", "translation, or not"},
      {"an array", "[1, 2, 3]"},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"members of the wrong types", R"({"zuv_type":"translation_data","revn":"x","locale":7,"tx":5,"infos":{}})"},
      {"items of the wrong types",
       R"({"zuv_type":"translation_data","locale":"fr-FR","tx":[{"otid":5,"revn":"x","trad":"Fermer"},7,[]]})"},
  };
  for (const auto& [what, text] : cases) {
    const std::string path = dir_ / "damaged_data.json";
    ASSERT_TRUE(write_file(path, text)) << what;
    auto t = new_translation_object(store_, nullptr, txsrc_local_file);
    // Both outcomes are accepted, a quiet return or the library's own error. Any other exception
    // is recorded with the name of the case, and the loop goes on to the next one.
    try {
      t->load_file(path);
    } catch (const EZuvException&) {
      // refused, with a message
    } catch (...) {
      ADD_FAILURE() << what << ": another kind of failure";
    }
    // A translation whose load failed must still answer lookups without raising. The return value
    // is left unchecked on purpose; what counts is that the damaged file's "Fermer" does not come
    // out.
    auto translator = std::dynamic_pointer_cast<ITranslator>(t);
    ASSERT_TRUE(translator) << what;
    std::string text_of_close = "Close";
    EXPECT_NO_THROW(translator->have_translation(text_of_close)) << what;
    EXPECT_NE(text_of_close, "Fermer") << what;
  }
}

// A file nested too deep is set aside and told once, by the reader: the
// load answers that nothing was read rather than raising a second report.
TEST_F(Translations, AFileNestedTooDeepIsSetAsideAndToldOnce) {
  const std::string path = dir_ / "deep_data.json";
  ASSERT_TRUE(write_file(path, zuv::testing::deep_document(100000)));
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  // Created before the load, so that the warning raised during it is collected.
  zuv::testing::TWarningLines refused;
  // Starts with the opposite of the expected answer, so a load that raised, and so assigned
  // nothing, cannot pass for txs_empty.
  ETranslationState reached = txs_loaded;
  EXPECT_NO_THROW(reached = t->load_file(path));
  EXPECT_EQ(reached, txs_empty);
  // The file is no longer found under its name, so a later load of this path does not meet it
  // again.
  EXPECT_FALSE(TPath::FileExists(path));
  const std::vector<std::string> lines = refused.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(path + "\" is refused"), std::string::npos) << lines[0];
}

TEST_F(Translations, OwnItemsReplaceThePublicOnes) {
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  // "Close" is in both lists, and the translator's own "Clore" must win over the public "Fermer".
  // "Open" is only in the public list and keeps "Ouvrir" from there.
  const TJson document = TJson::parse(R"({"locale":"fr-FR","chan":"translator 7",
      "public_tx":[{"otid":"d3d2e617335f08df83599665eef8a418","revn":1,"trad":["Fermer"]},
                   {"otid":"c3bf447eabe632720a3aa1a7ce401274","revn":1,"trad":["Ouvrir"]}],
      "tx":[{"otid":"d3d2e617335f08df83599665eef8a418","revn":2,"trad":["Clore"]}]})");
  EXPECT_EQ(t->load_json(document), txs_loaded);
  EXPECT_EQ(t->channel(), "translator 7");
  EXPECT_FALSE(t->is_public());
  auto translator = std::dynamic_pointer_cast<ITranslator>(t);
  for (const auto& [english, french] : {std::pair{"Close", "Clore"}, std::pair{"Open", "Ouvrir"}}) {
    std::string text = english;
    EXPECT_TRUE(translator->have_translation(text));
    EXPECT_EQ(text, french);
  }
  // Two public entries and one own entry give 3, although they cover just two originals.
  EXPECT_EQ(t->internal_stats().available_count, 3);
}

// A translation memory that knows one text.
class TFakeDatabase : public ILocaliserDBInterface {
public:
  // Notes each text it is asked for before deciding, so a test can count the lookups that found
  // nothing as well. The checks on locale and flags are reached only for the one known text.
  bool lookup(std::string_view original, const std::shared_ptr<ILocale>& locale, ETranslationFlags flags,
              std::string& translated) override {
    asked.emplace_back(original);
    if (original != "%s files") return false;
    EXPECT_EQ(locale->language_code(), "fr-FR");
    EXPECT_EQ(flags, flag_bit(tf_var_printf));
    translated = "%s fichiers";
    return true;
  }
  std::vector<std::string> asked;
};

TEST_F(Translations, DatabaseUpdateFillsWhatIsMissing) {
  auto t = french();
  auto database = std::make_shared<TFakeDatabase>();
  int told = 0;
  // Without a database the answer is -1, which keeps it apart from 0, a run that found nothing.
  EXPECT_EQ(t->UpdateFromDB(nullptr, nullptr), -1);
  // The result counts the items filled, here 1, while the callback runs for all four originals
  // whether or not a text was found.
  EXPECT_EQ(t->UpdateFromDB(database, [&](const ITranslatedItemPtr&, bool) { ++told; }), 1);
  EXPECT_EQ(database->asked.size(), 4u);
  EXPECT_EQ(told, 4);
  IOriginalItemPtr files;
  ASSERT_TRUE(store_->ByString("%s files", files));
  // The update attaches the item to its original, so it is reached from there and not through the
  // translation.
  auto item = std::dynamic_pointer_cast<ITranslatedItemInternal>(files->translation());
  EXPECT_EQ(item->text(), "%s fichiers");
  EXPECT_EQ(item->revision(), 100);
}

TEST_F(Translations, DocumentsThatStopEarly) {
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  // A known locale without items ends at txs_meta; in the next case the unknown code "zz" leaves
  // the state at txs_empty.
  EXPECT_EQ(t->load_json(TJson::parse(R"({"locale":"fr-FR","tx":[]})")), txs_meta);
  auto unknown = new_translation_object(store_, nullptr, txsrc_local_file);
  EXPECT_EQ(unknown->load_json(TJson::parse(R"({"locale":"zz","tx":[]})")), txs_empty);
  // A code with "_" falls back on its language.
  auto fallback = new_translation_object(store_, nullptr, txsrc_local_file);
  EXPECT_EQ(fallback->load_json(TJson::parse(R"({"locale":"fr_XX"})")), txs_meta);
  ASSERT_TRUE(fallback->locale());
  EXPECT_EQ(fallback->locale()->iso639_1_lang_code(), "fr");

  const std::string bad = dir_.write("bad_data.json", "{ not json");
  try {
    t->load_file(bad);
    FAIL();
  } catch (const ETranslationError& e) {
    // The parser's failure reaches the caller as the library's own error, with the full path in
    // its text.
    EXPECT_EQ(std::string(e.what()), "file \"" + bad + "\" is not json formatted");
  }
}

TEST_F(Translations, OutsideNamesNeverLeadOutOfTheFolder) {
  // Both slashes are refused whatever the platform, and so are the parent folder, a control
  // character and the empty name.
  for (const char* name : {"../x", "a/b", "a\\b", "..", "bad\x01", ""}) EXPECT_FALSE(safe_file_name_part(name)) << name;
  EXPECT_TRUE(safe_file_name_part("Zuv Pellora"));
  auto t = french();
  // The unusable name is ignored without failing the load: the state still reaches txs_meta and
  // the name given to Init stays in place.
  EXPECT_EQ(t->load_json(TJson::parse(R"({"locale":"fr-FR","sname":"../../evil"})")), txs_meta);
  EXPECT_EQ(t->soft_name(), "Zuv Pellora");
  // An empty path means the file name built from the soft name and locale. The folder listing then
  // proves that this is the one file written there.
  t->SaveMetaFile("");
  EXPECT_EQ(folder_names(dir_ / "lang"), (std::vector<std::string>{"Zuv Pellora_fr-FR_meta.json"}));
}

TEST_F(Translations, FilesAreCompactEscapedAndWrittenWhole) {
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  ASSERT_EQ(t->load_file(kData + "Zuv Pellora_fr-FR_data.json"), txs_loaded);
  // Adds a value with a slash, so that the escaped form of the slash can be looked for in the
  // saved text.
  t->informations()["site"] = "a/b";
  const std::string folder = t->SaveToDirectory();
  EXPECT_EQ(folder, dir_ / "lang");
  const std::string meta = dir_.read("lang/Zuv Pellora_fr-FR_meta.json");
  EXPECT_EQ(meta.find('\n'), std::string::npos);
  EXPECT_NE(meta.find(R"("zuv_type":"translation_meta")"), std::string::npos);
  EXPECT_NE(meta.find(R"("Zo\u00e9")"), std::string::npos);
  EXPECT_NE(meta.find(R"("a\/b")"), std::string::npos);
  EXPECT_NE(meta.find(R"("or_count":4)"), std::string::npos);
  const TJson data = TJson::parse(dir_.read("lang/Zuv Pellora_fr-FR_data.json"));
  EXPECT_EQ(data["zuv_type"], "translation_data");
  EXPECT_EQ(data["tx"].size(), 4u);  // one per original
  EXPECT_EQ(data["chan"], "");
  EXPECT_FALSE(data.contains("locale"));  // written without meta

  // A shorter document replaces the whole file.
  const std::string path = dir_ / "lang/Zuv Pellora_fr-FR_data.json";
  // Filled with far more bytes than the document needs. If the old content were merely overwritten
  // from the start, the rest of it would follow the JSON and the comparison below would fail.
  write_file(path, std::string(100000, 'x'));
  t->SaveDataFile("", false);
  EXPECT_EQ(file_bytes(path), translation_json_text(t->build_data(false, false)));

  // A data file that cannot be written says so and why; it is never lost in silence.
  std::filesystem::remove(path);
  // A folder with something in it now has the file's name, so it can neither be opened for writing
  // nor be replaced by a file.
  std::filesystem::create_directories(path + "/in the way");
  try {
    t->SaveDataFile("", false);
    FAIL() << "a data file in the place of a folder was written";
  } catch (const ETranslationError& e) {
    // The message has to carry the path and, after the opening bracket, the reason. The wording of
    // the reason is left open because it depends on the system.
    EXPECT_NE(std::string(e.what()).find("Unable to write the translation file: \"" + path + "\" ("), std::string::npos)
        << e.what();
  }
}

TEST_F(Translations, InstallingAFileChecksTheRevision) {
  auto t = french();
  // The second argument is the revision on offer. A translation with nothing loaded accepts 10,
  // reads the file and also installs it in the lookup folder.
  EXPECT_TRUE(t->LoadFromFile(kData + "Zuv Pellora_fr-FR_data.json", 10));
  EXPECT_EQ(t->state(), txs_loaded);
  EXPECT_TRUE(TPath::FileExists(dir_ / "lang/Zuv Pellora_fr-FR_meta.json"));

  auto older = french();
  older->load_file(kData + "Zuv Pellora_fr-FR_data.json");  // revision 1700000000
  // A folder that does not exist yet: if the refused call wrote anything, the folder would appear.
  store_->set_lookup_folder(dir_ / "other");
  // Revision 5 is below the 1700000000 already loaded, so the call answers false and leaves the
  // disk alone.
  EXPECT_FALSE(older->LoadFromFile(kData + "Zuv Pellora_fr-FR_data.json", 5));
  EXPECT_FALSE(TPath::DirExists(dir_ / "other"));
  // This revision is one above the loaded one, so it is not refused for its age; the file is
  // missing, and that too gives false instead of an exception.
  EXPECT_FALSE(older->LoadFromFile(dir_ / "missing_data.json", 1700000001));
}

TEST_F(Translations, TheTranslatorNeverRaises) {
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  ASSERT_EQ(t->load_file(kData + "Zuv Pellora_fr-FR_data.json"), txs_loaded);
  auto translator = std::dynamic_pointer_cast<ITranslator>(t);
  std::string text = "Not an original";
  // For an unknown text the answer is false and the argument is left untouched, so a caller can go
  // on using it.
  EXPECT_FALSE(translator->have_translation(text));
  EXPECT_EQ(text, "Not an original");
  text = "Close";
  EXPECT_TRUE(translator->have_translation(text));
  EXPECT_EQ(text, "Fermer");
  // An id is accepted in place of the text. True here means that the original is known, not that
  // it is translated: the id is replaced by the original's own text.
  text = "c3bf447eabe632720a3aa1a7ce401274";  // "Open", not translated
  EXPECT_TRUE(translator->have_translation(text));
  EXPECT_EQ(text, "Open");

  // translate_fmt uses the installed translator, so this has to come before the calls below.
  // TearDown removes it again.
  set_translator(translator);
  EXPECT_EQ(translate_fmt("%s files", std::string("3")), "3 fichiers & dossiers");
  // Downloaded formats that do not fit their arguments.
  IOriginalItemPtr files;
  ASSERT_TRUE(store_->ByString("%s files", files));
  // The format now wants two arguments and gets one. The gap is filled with a visible note instead
  // of reading past the arguments.
  std::dynamic_pointer_cast<ITranslatedItemInternal>(files->translation())->set_lines({"%s %d"});
  EXPECT_EQ(translate_fmt("%s files", std::string("a")), "a [arg. out of range]");
  // A number is asked for and a string is given; the string is printed as it is.
  std::dynamic_pointer_cast<ITranslatedItemInternal>(files->translation())->set_lines({"%d"});
  EXPECT_EQ(translate_fmt("%s files", std::string("x")), "x");
  // An unknown format is formatted as it is.
  EXPECT_EQ(translate_fmt("%d left", std::string("y")), "y left");
}

TEST_F(Translations, SensitiveTextsAreShownOnlySigned) {
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  ASSERT_EQ(t->load_file(kData + "Zuv Pellora_fr-FR_data.json"), txs_loaded);
  auto translator = std::dynamic_pointer_cast<ITranslator>(t);
  std::string text = "Visit https://www.example.com";
  // The last argument is the key that signatures are checked with. With the key that fits the
  // file's signature, the translated text is shown.
  set_global_translation_parser(new_translation_parser(nullptr, "Zuv Pellora", "", "", "", "{TEST-KEY}"));
  EXPECT_TRUE(translator->have_translation(text));
  EXPECT_EQ(text, "Visitez https://www.example.com");
  set_global_translation_parser(new_translation_parser(nullptr, "Zuv Pellora", "", "", "", "{OTHER-KEY}"));
  text = "Visit https://www.example.com";
  // With another key the signature does not fit. The answer is still true, but the text stays the
  // original one, so a caller cannot tell this case by the result alone.
  EXPECT_TRUE(translator->have_translation(text));
  EXPECT_EQ(text, "Visit https://www.example.com");
  // The parser is global and this fixture's TearDown does not reset it, so the test has to.
  set_global_translation_parser(nullptr);
}

TEST_F(Translations, ApplyWritesBoundPropertiesAndInstallsTheTranslator) {
  QObject button;
  IOriginalItemPtr close;
  ASSERT_TRUE(store_->ByString("Close", close));
  // The button is a bare QObject without a text property. This reference is there to fail, while
  // the objectName reference added next can be written.
  ASSERT_TRUE(close->bind_reference_instance(&button, "MainForm.CloseButton", "Text"));
  close->add_reference(TOriginalReference::CreateFromComponent(&button, "main_form", "MainForm.CloseButton",
                                                               "objectName", 0, false),
                       false);
  auto t = new_translation_object(store_, nullptr, txsrc_local_file);
  ASSERT_EQ(t->load_file(kData + "Zuv Pellora_fr-FR_data.json"), txs_loaded);
  // Writes the references of the originals and then makes this translation the installed
  // translator, so that translate() below answers from it.
  t->Apply();
  EXPECT_EQ(button.objectName().toStdString(), "Fermer");
  const TTranslationStats stats = t->internal_stats();
  EXPECT_EQ(stats.original_count, 4);
  EXPECT_EQ(stats.orphan_translation, 1);          // "Open" has no reference
  EXPECT_EQ(stats.applied_reference_count, 1);     // objectName
  EXPECT_EQ(stats.failed_reference_count, 1);      // a QObject has no "text"
  EXPECT_EQ(installed_translator(), std::dynamic_pointer_cast<ITranslator>(t));
  EXPECT_EQ(translate("Close"), "Fermer");
}

// Runs against the test server with a store of a single original, "Close". The parser set here is
// global and carries the server's address and the store.
class Retrieve : public HttpServerTest {
protected:
  void SetUp() override {
    // Must come first: the address handed to the parser is asked from the server.
    HttpServerTest::SetUp();
    set_global_translation_parser(
        new_translation_parser(store_, "Zuv Pellora", server_->https_url("/get_translation.php"), "", "", ""));
    // No id is given, so it is worked out from the text and flags. It comes to the otid that the
    // answers below use for "Close".
    const TJson originals = TJson::parse(R"({"originals":[{"text":["Close"],"flags":""}]})");
    store_->load_originals_json(&originals);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the parser goes first, since it was given the
    // store and the server's address.
    set_global_translation_parser(nullptr);
    store_->clear();
    HttpServerTest::TearDown();
  }
  std::shared_ptr<INakedOriginalProvider> store_ = new_naked_original_provider();
};

TEST_F(Retrieve, LoadsATranslatorsOwnTranslation) {
  // The path differs from the one given to the parser: the request goes to the translation
  // editor's script on the same server. The second entry has an otid that matches no original.
  server_->route("/translation%20editor/retrieve_translation.php",
                 R"({"Locales":{"lang_code":"fr-FR","softname":"Zuv Pellora"},"lb":"\r\n","revn":9,
                     "tx":[{"otid":"d3d2e617335f08df83599665eef8a418","revn":42,"trad":["Fermer"]},{"otid":"x","trad":["y"]}]})");
  // The suite's server has heard the requests of the tests before this one.
  const size_t before = server_->requests("/translation%20editor/retrieve_translation.php").size();
  auto t = new_translation_object(store_, nullptr, txsrc_online);
  EXPECT_TRUE(t->load_online(locale_of("fr-FR"), "Zuv Pellora", "translator 7"));
  // The revision is that of the newest item, 42, and not the 9 at the top of the document.
  EXPECT_EQ(t->revision(), 42);
  EXPECT_EQ(t->line_break(), "\r\n");
  EXPECT_EQ(t->channel(), "translator 7");
  EXPECT_EQ(t->internal_stats().available_count, 1);
  // The entry with the otid "x" is counted as an orphan and does not make the load fail.
  EXPECT_EQ(t->internal_stats().orphan_translation, 1);
  const auto requests = server_->requests("/translation%20editor/retrieve_translation.php");
  ASSERT_EQ(requests.size(), before + 1);
  // The index skips the requests of earlier tests. The body is form encoded, so spaces appear as
  // plus signs.
  EXPECT_EQ(requests[before].body, "TranslatorID=translator+7&Lang=fr-FR&Softid=Zuv+Pellora");
}

TEST_F(Retrieve, AnAnswerForAnotherLanguageIsRefusedWhole) {
  struct Case {
    const char* locales;
    const char* message;
  };
  // Each row has one wrong member and one right one, so both checks are shown to work on their
  // own.
  const Case cases[] = {
      {R"({"lang_code":"de-DE","softname":"Zuv Pellora"})",
       "Translation : Language code mismatch: expected: \"fr-FR\" got: \"de-DE\""},
      {R"({"lang_code":"fr-FR","softname":"Other"})",
       "Translation : Software name mismatch: expected: \"Zuv Pellora\" got: \"Other\""},
  };
  for (const Case& c : cases) {
    // The route is set again for each row. Locales stands last in the answer, after the line break
    // and the items, yet it has to be checked before either of them is taken over.
    server_->route("/translation%20editor/retrieve_translation.php",
                   std::string(R"({"lb":"\r\n","tx":[{"otid":"d3d2e617335f08df83599665eef8a418","revn":4,"trad":["X"]}],"Locales":)") +
                       c.locales + "}");
    auto t = new_translation_object(store_, nullptr, txsrc_online);
    try {
      t->load_online(locale_of("fr-FR"), "Zuv Pellora", "translator 7");
      ADD_FAILURE() << c.message;
    } catch (const ETranslationError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Still the line break of a new translation. The "\r\n" of the refused answer must not have
    // been stored.
    EXPECT_EQ(t->line_break(), "\n");
    EXPECT_EQ(t->state(), txs_empty);
    IOriginalItemPtr close;
    ASSERT_TRUE(store_->ByString("Close", close));
    ITranslatedItemPtr item;
    // The item for "Close" was in the answer with a matching otid, so a load that attached items
    // before checking would be caught here.
    EXPECT_FALSE(close->tx_avail(item));
  }
}

}  // namespace
}  // namespace zuv
