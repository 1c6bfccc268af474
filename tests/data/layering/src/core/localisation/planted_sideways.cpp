// The translations reaching sideways into the settings.
#include "core/localisation/localisation_interfaces.h"
#include "core/settings/appsettings_core.h"
