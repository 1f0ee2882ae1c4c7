/*
 * Scans TOML text in one pass, without parsing values, and fails once nesting reaches a limit. It
 * follows whether the position is in a comment or one of four string kinds, keeps a stack of open
 * arrays and inline tables, and counts the dots of the current key or table header; depth is those
 * dots plus the stack size. TomlNestingWithin leaves `line` at the line where the limit was
 * reached, and CheckTomlNesting turns that into a message.
 */
#include "platform/TomlNesting.h"

#include <vector>

bool TomlNestingWithin(std::string_view text, int limit, std::size_t& line) {
  enum class In { code, comment, basic, literal, multiBasic, multiLiteral };
  In in = In::code;
  std::vector<char> open;  // the arrays ('[') and inline tables ('{') around the position
  bool key = true;         // a key may follow: at a line's start or in an inline table
  bool header = false;     // inside a table header's brackets
  int dots = 0;            // the dots of the key read so far
  line = 1;
  // Reaching the limit fails: with limit 2, "a.b.c = 1" fails at its second dot, and "x = [[1]]"
  // fails at its second '['.
  auto deeper = [&] { return dots + static_cast<int>(open.size()) >= limit; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    if (c == '\n') ++line;
    switch (in) {
      case In::comment:
        if (c == '\n') in = In::code;
        break;
      case In::basic:
        if (c == '\\') {
          // Skips the escaped character, so \" does not end the string.
          ++i;
        } else if (c == '"' || c == '\n') {
          in = In::code;
        }
        break;
      case In::literal:
        if (c == '\'' || c == '\n') in = In::code;
        break;
      case In::multiBasic:
        if (c == '\\') {
          // The skipped character never reaches the loop's newline count, so a backslash before a
          // line break counts that line here.
          if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
          ++i;
        } else if (rest.substr(0, 3) == "\"\"\"") {
          in = In::code;
          i += 2;
        }
        break;
      case In::multiLiteral:
        if (rest.substr(0, 3) == "'''") {
          in = In::code;
          i += 2;
        }
        break;
      case In::code:
        switch (c) {
          case '#':
            in = In::comment;
            break;
          case '"':
            in = rest.substr(0, 3) == "\"\"\"" ? In::multiBasic : In::basic;
            if (in == In::multiBasic) i += 2;
            break;
          case '\'':
            in = rest.substr(0, 3) == "'''" ? In::multiLiteral : In::literal;
            if (in == In::multiLiteral) i += 2;
            break;
          case '\n':
            // Arrays may go on over lines; keys and headers may not.
            if (open.empty()) {
              key = true;
              header = false;
              dots = 0;
            }
            break;
          case '.':
            if (key || header) {
              ++dots;
              if (deeper()) return false;
            }
            break;
          case '=':
            key = false;
            dots = 0;
            break;
          case '[':
            if (key && open.empty() && !header) {
              header = true;  // "[table]" or "[[array]]"
              // The second '[' of "[[name]]" is consumed here so it is not taken as an array.
              if (i + 1 < text.size() && text[i + 1] == '[') ++i;
            } else {
              open.push_back('[');
              if (deeper()) return false;
            }
            break;
          case '{':
            open.push_back('{');
            key = true;
            dots = 0;
            if (deeper()) return false;
            break;
          case ']':
          case '}':
            // A header's ']' ends the header; the second ']' of "[[name]]" then finds no open
            // bracket and changes nothing.
            if (header && open.empty()) {
              header = false;
              key = false;
            } else if (!open.empty()) {
              open.pop_back();
            }
            break;
          case ',':
            // A comma starts a new key only inside an inline table; in an array it separates
            // values.
            if (!open.empty() && open.back() == '{') {
              key = true;
              dots = 0;
            }
            break;
          default:
            break;
        }
        break;
    }
  }
  // Unclosed strings or brackets at the end still pass; only depth is judged.
  return true;
}

bool CheckTomlNesting(std::string_view text, const std::string& path, std::string& error) {
  std::size_t line = 0;
  if (TomlNestingWithin(text, kMaxTomlNesting, line)) return true;
  error = path + ":" + std::to_string(line) + ": nested deeper than " +
          std::to_string(kMaxTomlNesting) + " levels";
  return false;
}
