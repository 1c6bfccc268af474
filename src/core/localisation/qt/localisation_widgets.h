// The entries of the list-like widgets for the property adapter of the
// translations: the items of combo boxes and list widgets and the lines of
// plain-text edits ("Items", "Strings", "Lines"). The application calls
// install_widget_localisation once, before the first capture or apply.
#pragma once

namespace zuv {

// Registers the adapters (once; later calls do nothing).
void install_widget_localisation();

}  // namespace zuv
