// Joining and splitting command lines (see core/process/os_runapp.h).
#include "core/process/os_runapp.h"

#include <string>
#include <string_view>
#include <vector>

namespace zuv {

std::string join_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    const std::string& a = args[i];
    if (!a.empty() && a.find_first_of("\t \"*?<>|") == std::string::npos) {
      out += a;
      continue;
    }
    // Between quotes a quote is written \", and the backslashes right before
    // a quote (or before the closing one) are doubled, so that splitting
    // gives the argument back.
    out += '"';
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
      } else {
        if (c == '"') out.append(backslashes + 1, '\\');
        backslashes = 0;
      }
      out += c;
    }
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

namespace {

// The inside of a piece enclosed in quotes: 2n backslashes before a quote
// stand for n of them, 2n+1 for n and a literal quote; a doubled quote ""
// is one quote; other backslashes are themselves.
std::string unquote_piece(std::string_view inner) {
  std::string out;
  size_t i = 0;
  while (i < inner.size()) {
    if (inner[i] == '\\') {
      size_t n = 0;
      while (i < inner.size() && inner[i] == '\\') ++n, ++i;
      if (i == inner.size() || inner[i] == '"') {
        // Before a quote, or before the closing one.
        out.append(n / 2, '\\');
        if (n % 2 == 1 && i < inner.size()) {
          out += '"';
          ++i;
        } else if (n % 2 == 1) {
          out += '\\';
        }
      } else {
        out.append(n, '\\');
      }
    } else if (inner[i] == '"') {
      out += '"';
      i += i + 1 < inner.size() && inner[i + 1] == '"' ? 2 : 1;
    } else {
      out += inner[i++];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view cmd_line) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  size_t backslashes = 0;  // the backslashes right before this character, within quotes
  for (size_t i = 0; i < cmd_line.size(); ++i) {
    const char c = cmd_line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (backslashes % 2 == 1) {
        // An escaped quote: no end of the quotes.
      } else if (i + 1 < cmd_line.size() && cmd_line[i + 1] == '"') {
        // A doubled quote inside quotes stands for one.
        current += c;
        ++i;
      } else {
        quoted = false;
      }
    }
    backslashes = quoted && c == '\\' ? backslashes + 1 : 0;
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  for (auto& piece : pieces) {
    if (piece.size() < 2 || piece.front() != '"' || piece.back() != '"') continue;
    piece = unquote_piece(std::string_view(piece).substr(1, piece.size() - 2));
  }
  return pieces;
}

}  // namespace zuv
