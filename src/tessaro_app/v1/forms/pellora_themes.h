// The program's two looks, light and dark: the HTML style sheets "LightTheme"
// and "DarkTheme" of the application's CSS dictionary, and the Qt style
// sheets that dress the widgets by their style name.
//
// A widget takes a look by its dynamic property `styleLookup` holding the
// style name ("ButtonStyleAction1ZUV", "InnerFramestyle", "ListItemStyleConvert",
// ...); set it before the widget is first shown (or re-polish it). Plain
// QWidget panels need Qt::WA_StyledBackground for their background.
#pragma once

#include <QPalette>
#include <QString>

#include <string>
#include <vector>

#include "core/notifications/qt/styled_htlabel.h"

namespace pellora {

// How strongly a row's progress bar shows behind the row's texts.
inline constexpr double kRowProgressOpacity = 0.3;

// "Roboto Condensed" when installed, else the default sans-serif family.
QString theme_font_family();

// The entries "LightTheme" and "DarkTheme" (every rule that names a font
// family names theme_font_family()).
std::vector<zuv::TCSSEntry> theme_css_entries();

// The Qt style sheet of the light or the dark look: rules for style names
// only.
QString theme_style_sheet(bool dark);
// The palette of the light or the dark look.
QPalette theme_palette(bool dark);

// The style sheet of the settings list's rich texts in a look: the colours of
// the classes "good", "bad" and "note" (core/settings/qt/appsettings_gui_qt.h).
std::string settings_rich_text_style(bool dark);
// Whether the dark look is in use (the default dictionary's sheet).
bool dark_look_in_use();

// Switches the look: the dictionary's sheet in use ("DarkTheme" or
// "LightTheme", when a dictionary is given), the application's style (once),
// palette and style sheet, and theme_font_family() as the application's font
// family.
void apply_theme(zuv::TCSSDictionary* dictionary, bool dark);

}  // namespace pellora
