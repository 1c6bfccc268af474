// Gathers the texts of every window of the program into the splash window's
// translation engine data (src/tessaro_app/v1/forms/data/translation_engine.json).
//
//   collect_window_texts <output.json> [<engine data to start from>]
//
// It opens the splash window and every window the program's factories make
// (program_forms()), offscreen, with the default settings of an empty home
// folder, crawls each one with new references allowed, marks the texts that
// need it (web addresses are sensitive, printf formats...), and writes the
// engine's form data: the stored values of the data it started from (the
// built-in one by default) with "OriginalsJSON" holding every window's texts.
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/files/atomic_file.h"
#include "core/localisation/localisation_core.h"
#include "core/localisation/qt/localisation_engine.h"
#include "core/localisation/qt/localisation_widgets.h"
#include "core/process/os_utils_app_instance.h"
#include "tessaro_app/v1/forms/pellora_program_forms.h"
#include "tessaro_app/v1/forms/splash_form.h"
#include "tessaro_app/v1/pellora_settings.h"

namespace {

// The revision of every gathered text: fixed, so that the data changes only
// when the windows do.
constexpr int64_t kGatheredRevision = 1707923494;

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output.json> [<engine data to start from>]\n", argv[0]);
    return 2;
  }
  const std::string output = std::filesystem::absolute(argv[1]).string();
  const std::string input = argc > 2 ? std::filesystem::absolute(argv[2]).string() : pellora::kSplashTranslationData;
  // Default settings and no translation: an empty home of our own.
  char home[] = "/tmp/collect_window_texts.XXXXXX";
  if (!::mkdtemp(home)) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("HOME", home, 1);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  int code = 0;
  {
    // An instance control of its own: a running program is neither asked nor disturbed.
    auto control = zuv::create_app_instance_control(
        "{5B0E8F1A-3C2D-4E6F-8A9B-collect-window-texts}-" + std::to_string(::getpid()), 1);
    QApplication app(argc, argv);
    zuv::install_widget_localisation();
    pellora::init_settings();
    pellora::TPelloraSettings settings;
    pellora::read_settings(settings);
    try {
      pellora::TSplashOptions options;
      options.translation_data = input;
      auto* splash = new pellora::TSplashForm(options);
      std::vector<QWidget*> windows{splash};
      const std::map<std::string, pellora::TFormFactory> forms = pellora::program_forms();
      for (const auto& [name, factory] : forms)
        if (QWidget* w = factory ? factory() : nullptr) {
          if (w->objectName().isEmpty()) w->setObjectName(QString::fromStdString(name));
          windows.push_back(w);
        }
      // Until the program has its main window, the chain ends on a bare one.
      if (!forms.contains("Ttessaro_mainform")) windows.push_back(pellora::new_bare_main_form());

      zuv::TTranslationEngine* engine = splash->translation_engine();
      const zuv::ETxRevision stored_rule = engine->revision_update();
      engine->store()->clear();
      engine->set_revision_update(zuv::txrev_manual);
      engine->set_revision(kGatheredRevision);
      engine->begin_crawl(nullptr);
      for (QWidget* w : windows) engine->crawl_comps(w, false, w->objectName().toStdString());
      engine->end_crawl();
      for (const zuv::IOriginalItemPtr& o : engine->store()->original_items())
        o->set_flags(zuv::TOriginalItem::AnalyseFlags(o->as_string(), o->flags()));
      engine->set_revision_update(stored_rule);
      engine->set_revision(0);
      // The values the splash window gives its engine at run time are not stored.
      engine->set_folder_path(pellora::kProgramLanguageFolder);
      engine->set_update_url("");
      engine->set_sensitive_key("");
      zuv::TAtomicFileWriter::save(output, engine->save_form_data() + "\n");
      std::printf("%zu texts of %zu windows written to %s\n", engine->store()->original_items().size(),
                  windows.size(), output.c_str());
      for (QWidget* w : windows) delete w;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "collect_window_texts: %s\n", e.what());
      code = 1;
    }
    pellora::clear_settings();
    if (control) control->stop();
  }
  std::filesystem::remove_all(home);
  return code;
}
