// A translator for window tests: every text and every format, translated or
// not, comes out as a prefix followed by the English text.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "core/text/core_interfaces.h"
#include "core/text/format.h"

namespace pellora::testing {

class TPrefixTranslator final : public zuv::ITranslator {
public:
  explicit TPrefixTranslator(std::string prefix) : Fprefix(std::move(prefix)) {}
  std::string local_path() override { return {}; }
  std::shared_ptr<zuv::ILocale> software_locale() override { return nullptr; }
  bool have_translation(std::string& src) override {
    src.insert(0, Fprefix);
    return true;
  }
  bool have_formated_translation(std::string& src, std::span<const zuv::TVarRec> params) override {
    src = Fprefix + zuv::format(src, params);
    return true;
  }

private:
  std::string Fprefix;
};

// Installs the prefix translator for its lifetime.
struct TPrefixTranslatorScope {
  explicit TPrefixTranslatorScope(const std::string& prefix) {
    zuv::set_translator(std::make_shared<TPrefixTranslator>(prefix));
  }
  ~TPrefixTranslatorScope() { zuv::set_translator(nullptr); }
};

}  // namespace pellora::testing
