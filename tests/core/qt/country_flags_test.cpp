/*
 * Drives the flag picture list from a folder of small PNG files through lookup, copying and
 * resource export. The fixture registers four locales and writes three pictures whose widths
 * differ, so a test recognises a picture by its width alone. A lookup goes from a language to its
 * locale, then to that locale's flag id, then to a loaded picture, and it can fail at the last
 * step even though the language is known. Pictures need a GUI application, so the fixture skips
 * its tests when the process already has another kind.
 */
#include "core/qt/country_flags.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include "core/text/iso639_core.h"
#include "core/files/path_utils.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

// Pictures need a GUI application (the offscreen platform in tests).
bool have_gui_application() {
  // QGuiApplication keeps references to argc and argv for its whole life, so they are static. The
  // application itself is not deleted, and later tests in the same process find it through
  // instance().
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "country_flags_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  // A plain QCoreApplication made earlier cannot be replaced, so the cast gives null and the
  // fixture skips.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// A PNG picture of the given size in `dir`.
void write_flag(const testing::TempDir& dir, const char* id, int width) {
  QImage image(width, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  // A failed ASSERT here leaves this helper but not the test that called it.
  ASSERT_TRUE(image.save(QString::fromStdString(dir / (std::string(id) + ".png")), "PNG"));
}

class CountryFlags : public ::testing::Test {
protected:
  void SetUp() override {
    if (!have_gui_application()) GTEST_SKIP() << "another test made a non-GUI application";
    // Locales whose flags are "419" (shown as "mx"), "fr", "de" and "us".
    database_ = create_international({"de_DE", "fr_FR"});
    // The order matters: names() is expected as mx, fr, de, which is neither alphabetical nor the
    // preference order given above.
    for (const auto& [id, lcid] : {std::pair{"es_419", 0x580A}, {"fr_FR", 0x040C}, {"de_DE", 0x0407},
                                   {"en_US", 0x0409}})
      ASSERT_TRUE(database_->add_locale(id, lcid));
    write_flag(folder_, "mx", 3);
    write_flag(folder_, "fr", 4);
    write_flag(folder_, "de", 5);
  }

  std::shared_ptr<IInternational> database_;
  testing::TempDir folder_;
};

TEST(CountryFlagIds, ReplacedForPictures) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "un"}, {"001", "un"}, {"029", "ag"}, {"419", "mx"}, {"fr", "fr"}, {"basque", "basque"},
  };
  for (const auto& [id, picture] : cases) EXPECT_EQ(TFlagsImageList::flag_picture_id(id), picture) << id;
}

TEST_F(CountryFlags, FolderLoadsTheFlagsOnce) {
  TFlagsImageList flags(database_);
  flags.set_flags_folder(folder_.path());
  EXPECT_EQ(flags.names(), (QStringList{"mx", "fr", "de"}));  // no us.png
  EXPECT_EQ(flags.update_flags(), 0);

  QPixmap picture;
  ASSERT_TRUE(flags.FindFlag("fr", picture));
  EXPECT_EQ(picture.width(), 4);
  ASSERT_TRUE(flags.FindFlag("de", picture));
  EXPECT_EQ(picture.width(), 5);
  // Spanish is es_419 here, whose flag id "419" is looked up as it is.
  EXPECT_FALSE(flags.FindFlag("es", picture));
  EXPECT_EQ(flags.picture("mx").width(), 3);
  EXPECT_FALSE(flags.FindFlag("en", picture));
  EXPECT_FALSE(flags.FindFlag("zz", picture));

  // The same folder again does nothing; update_flags takes the new file.
  write_flag(folder_, "us", 6);
  flags.set_flags_folder(folder_.path());
  EXPECT_EQ(flags.names().size(), 3);
  // Just us.png is new, so the count is 1; the three flags loaded before are not counted again.
  EXPECT_EQ(flags.update_flags(), 1);
  ASSERT_TRUE(flags.FindFlag("en", picture));
  EXPECT_EQ(picture.width(), 6);

  // A folder that does not exist is kept without loading.
  TFlagsImageList other(database_);
  other.set_flags_folder(folder_ / "missing");
  EXPECT_EQ(other.flags_folder(), folder_ / "missing");
  EXPECT_TRUE(other.names().isEmpty());
}

TEST_F(CountryFlags, BuildRcWritesMissingPicturesAndTheList) {
  TFlagsImageList flags(database_);
  flags.set_flags_folder(folder_.path());
  ASSERT_EQ(flags.names().size(), 3);

  testing::TempDir target;
  const std::string out = target / "res/flags";
  flags.set_flags_folder(out);
  // The output folder does not exist yet, so switching to it leaves the three loaded pictures in
  // the list for build_rc to write.
  EXPECT_EQ(flags.names().size(), 3);
  ASSERT_TRUE(TPath::ForceDirectories(out));
  // These bytes are no PNG. Finding them unchanged later shows that build_rc leaves an existing
  // picture file alone.
  testing::write_file(out + "/fr.png", "kept");

  ASSERT_TRUE(flags.build_rc());
  EXPECT_EQ(testing::file_bytes(out + "/flags_list.rc"),
            "mx RCDATA \"mx.png\"\nfr RCDATA \"fr.png\"\nde RCDATA \"de.png\"\n");
  EXPECT_EQ(testing::file_bytes(out + "/fr.png"), "kept");
  QImage written;
  ASSERT_TRUE(written.load(QString::fromStdString(out + "/mx.png"), "PNG"));
  EXPECT_EQ(written.width(), 3);
  EXPECT_EQ(testing::folder_names(out), (std::vector<std::string>{"de.png", "flags_list.rc", "fr.png", "mx.png"}));

  // A folder that cannot be made.
  flags.set_flags_folder(target.write("file", "x") + "/sub");
  // The parent of "sub" is a regular file, so no directory can be created below it and build_rc
  // reports failure.
  EXPECT_FALSE(flags.build_rc());
}

TEST_F(CountryFlags, AssignCopiesAnotherList) {
  TFlagsImageList loaded(database_);
  loaded.set_flags_folder(folder_.path());
  TFlagsImageList copy(database_);
  copy.Assign(&loaded);
  EXPECT_EQ(copy.names(), loaded.names());
  EXPECT_EQ(copy.picture("de").width(), 5);
  QPixmap picture;
  EXPECT_TRUE(copy.FindFlag("fr", picture));
  // Assigning null empties the list, and lookups then fail.
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.names().isEmpty());
  EXPECT_FALSE(copy.FindFlag("fr", picture));
}

}  // namespace
}  // namespace zuv
