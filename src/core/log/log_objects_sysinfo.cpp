// Events filled with system information: command line, processor, memory,
// start-up facts, the last system error and exceptions.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/text/exceptions.h"
#include "core/text/international.h"
#include "core/log/log_objects.h"
#include "core/process/os_utils_version.h"
#include "core/text/utils_bytestring.h"

namespace zuv {

namespace {

// Guards g_args; hold it only to copy or swap the list.
std::mutex g_args_lock;
std::vector<std::string> g_args;  // argv[0] first

std::string demangled(const char* name) {
  int status = 0;
  // The demangler returns memory from malloc, so it must go back through free and not delete. A
  // non-zero status leaves the name as it was: "St13runtime_error" gives std::runtime_error, an
  // unreadable name gives itself.
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

void log_set_command_line(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Stops at a null entry even before argc is reached, and a null argv gives an empty list. The
  // texts are copied, so argv need not outlive the call.
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  std::lock_guard lock(g_args_lock);
  g_args = std::move(args);
}

void ILogEvent::add_commandline(const std::string& hide_if_contains) {
  std::vector<std::string> args;
  {
    std::lock_guard lock(g_args_lock);
    // Copied so that no line is added while g_args_lock is held.
    args = g_args;
  }
  // Guarantees at least one entry, so the count below, which leaves out the program itself, cannot
  // fall under 0.
  if (args.empty()) args.push_back(log_module_name());
  // Both sides folded alike, so that no capital letter lets a secret through.
  const std::string hide = lower_invariant(hide_if_contains);
  add_line(*this, "Command line: %d parameter(s)", static_cast<int32_t>(args.size() - 1));
  for (size_t i = 0; i < args.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    // A match hides the whole argument, not just the matching part: hiding "password" turns
    // "--Password=abc" into asterisks. An empty hide text would be found in everything, so it is
    // tested first and hides nothing.
    if (hide.empty() || lower_invariant(args[i]).find(hide) == std::string::npos)
      add_line(*this, "Arg #%.2d: \"%s\"", index, args[i]);
    else
      add_line(*this, "Arg #%.2d: ********", index);
  }
}

void ILogEvent::add_cpu(const TCpuInfo& info) {
  const std::string name = TRawByteStringHelper::Trim(std::string(info.cpu_name()));
  const int32_t logical = info.LogicalCore;
  const int32_t physical = info.PhysicalCore;
  // With one physical core the ratio says little: 1 and 4 are told as 4 logical cores, while 4 and
  // 8 are told as 8/4.
  if (physical == 1 && logical >= 2)
    add_line(*this, "Processor %s with %d logical core(s)", name, logical);
  else
    add_line(*this, "Processor %s with %d/%d core(s) CPU", name, logical, physical);
  add_line(*this, "Supported instruction set: %s", cpu_features_text(info));
}

void ILogEvent::add_exception(const TExceptionRecord& Exception_info) {
  AddLogText(log_exception_record_text(Exception_info));
}

void ILogEvent::add_exception(const std::exception& E, const std::string& txt) {
  // typeid of a reference to a polymorphic class gives the class of the object thrown, not
  // std::exception.
  add_line(*this, "Class name: %s", demangled(typeid(E).name()));
  add_line(*this, "Message: %s", std::string(E.what()));
  if (!txt.empty()) AddLogText(txt);
}

void ILogEvent::add_memory(const TMemoryInformation& st) {
  const auto size_text = [](uint64_t bytes) { return log_megabytes_text(static_cast<int64_t>(bytes)); };
  const uint64_t page = st.page_size;
  const auto total = add_line(*this, "Total Physical Memory : %s", size_text(st.TotalPhys));
  // Up to 2147483647 bytes, just under 2 GiB, gets the thumb down and more than 8 GiB the thumb
  // up. Sizes between them, exactly 8 GiB included, keep the mark the line was made with.
  if (st.TotalPhys <= 0x7FFFFFFFull)
    total->Setchecked(ECheckValue::cv_thumb_down);
  else if (st.TotalPhys > 0x200000000ull)
    total->Setchecked(ECheckValue::cv_thumb_up);
  add_line(*this, "Available Physical Memory : %s", size_text(st.AvailPhys));
  add_line(*this, "Memory Load  : %d%%", st.MemoryLoad);
  add_line(*this, "page size (bytes): %d", page);
  const auto pages = [&](std::string_view fmt, uint32_t count) {
    // The count is widened before the multiplication: 1048576 pages of 4096 bytes are 4 GiB, which
    // 32 bits cannot hold.
    add_line(*this, fmt, static_cast<int32_t>(count), size_text(uint64_t{count} * page));
  };
  pages("# Free pages : %d (%s)", st.free_count);
  pages("# Active pages : %d (%s)", st.active_count);
  pages("# Inactive pages : %d (%s)", st.inactive_count);
  pages("# wired down pages : %d (%s)", st.wire_count);
  add_line(*this, "# zero filled pages : %d (%s)", st.zero_fill_count, size_text(st.zero_fill_count * page));
  add_line(*this, "# reactivated pages : %d", st.reactivations);
  add_line(*this, "# pageins : %d", st.pageins);
  add_line(*this, "# pageouts : %d", st.pageouts);
  add_line(*this, "# pagefaults : %d", st.faults);
  add_line(*this, "# cowfaults : %d", st.cow_faults);
  add_line(*this, "Object cache lookups : %d", st.lookups);
  add_line(*this, "Object cache hits : %d", st.hits);
}

void ILogEvent::add_startup_info() {
  // The running module is the program itself; its version is the running
  // program's (an empty path).
  add_line(*this, "file name : %s", log_module_name());
  std::string version;
  // When no version is found, the line is left out and the module version stays as it was.
  if (get_bundle_version("", version, false)) {
    add_line(*this, "file version : %s", version);
    log_set_module_version(version);
  }
  const auto intl = international();
  // The text for an unknown language is passed in whole, as there is no locale to ask for a name.
  // This covers both a missing locale and a missing international service.
  const auto language = [this](std::string_view fmt, std::string_view unknown, const std::shared_ptr<ILocale>& l) {
    if (l)
      add_line(*this, fmt, l->lang_eng());
    else
      AddLogText(unknown);
  };
  language("User language   : %s", "User language   : unknown", intl ? intl->user_default() : nullptr);
  language("System language : %s", "System language : unknown", intl ? intl->system_default() : nullptr);
}

ILogTextFormatEntryPtr ILogEvent::add_oserror(int error_code) {
  // The code is shown in eight hexadecimal digits, so 2 reads 0x00000002. The new line is returned
  // for the caller to work on.
  return add_line(*this, "OS Error 0x%.8X - \"%s\"", error_code, errno_text(error_code));
}

}  // namespace zuv
