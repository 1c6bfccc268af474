// The windows the program's splash window can create, keyed by class name.
#pragma once

#include <map>
#include <string>

#include "tessaro_app/v1/forms/splash_form.h"

namespace pellora {

// Every window factory of the program, for TSplashOptions::forms.
std::map<std::string, TFormFactory> program_forms();

}  // namespace pellora
