// The process environment as a dictionary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

// The variables of the process environment, taken when the object is created.
// Names are case-sensitive as the environment spells them.
class IEnvironment {
public:
  virtual ~IEnvironment() = default;

  virtual int32_t count() = 0;
  // Reads the process environment again; adds and replaces, never removes.
  virtual void Refresh() = 0;
  // Stores value under name; true when the name was new, false when a value
  // was replaced.
  virtual bool add_var(const std::string& name, const std::string& value) = 0;
  // Looks a name up. "PROGRAMDATA" (the home folder) and "APPDATA" (the
  // user's application-data folder) are answered in any case and with blanks
  // around them; any other name is upper-cased and looked up as it is, so
  // only variables spelled in upper case can be found.
  virtual bool find_var(const std::string& name, std::string& value) = 0;
  // Every variable held, in name order.
  virtual std::vector<std::pair<std::string, std::string>> Items() = 0;
  // Adds the entries of an environment list ("NAME=value", ending with a null
  // entry): the name is the text before the first "=", the value the rest; an
  // entry without "=" has an empty value; a later entry replaces an earlier one.
  virtual void fill_list(const char* const* list) = 0;
};

// shared: the process-wide object (created once, on the first call); else a
// new object for the caller.
std::shared_ptr<IEnvironment> get_environment(bool shared = true);

}  // namespace zuv
