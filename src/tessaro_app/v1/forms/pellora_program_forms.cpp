/*
 * Fills a map from window class name to a factory for that window, built afresh on each call and
 * returned by value; no window exists until a caller runs one of the factories.
 */
#include "tessaro_app/v1/forms/pellora_program_forms.h"

#include "tessaro_app/v1/forms/pellora_about_form.h"
#include "tessaro_app/v1/forms/pellora_codectest_form.h"
#include "tessaro_app/v1/forms/pellora_convinfo_form.h"
#include "tessaro_app/v1/forms/pellora_generaldialog.h"
#include "tessaro_app/v1/forms/pellora_logviewer_form.h"
#include "tessaro_app/v1/forms/pellora_settings_form.h"
#include "tessaro_app/v1/forms/pellora_targetexistform.h"
#include "tessaro_app/v1/forms/tessaro_mainform.h"

namespace pellora {

std::map<std::string, TFormFactory> program_forms() {
  std::map<std::string, TFormFactory> forms;
  forms["TGeneralDialog"] = [] { return TGeneralDialog::create(); };
  forms["TFrmTargetFileChoice"] = [] { return TFrmTargetFileChoice::create(); };
  forms["TSettingsForm"] = [] { return TSettingsForm::create(); };
  forms["TLogViewerForm"] = [] { return TLogViewerForm::create(); };
  forms["TAboutForm"] = [] { return TAboutForm::create(); };
  // Run twice, this factory makes two separate windows; each comes back as a bare pointer without
  // a parent, so its lifetime is the caller's to settle.
  forms["TInfosForm"] = [] { return new TInfosForm(); };
  forms["TFrmEncoderTest"] = [] { return new TFrmEncoderTest(); };
  forms["Ttessaro_mainform"] = [] { return new Ttessaro_mainform(); };
  return forms;
}

}  // namespace pellora
