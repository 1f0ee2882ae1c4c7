#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The TOML parser follows dotted keys and nested arrays and inline tables by recursion: a
// file that nests deep enough overflows the stack. The program's TOML files (MIDI mappings,
// song manifests and skins) nest a few levels; deeper ones are refused before parsing.
inline constexpr int kMaxTomlNesting = 64;

// Whether no key or value of `text` lies deeper than `limit` levels: the parts of a dotted key
// (in a table header or before '='), within the arrays and inline tables that hold it. When it
// does, `line` is where (from 1). A text that is no valid TOML may pass: the parser says so.
bool TomlNestingWithin(std::string_view text, int limit, std::size_t& line);

// The same as an error for the file at `path`: "PATH:LINE: nested deeper than 64 levels".
bool CheckTomlNesting(std::string_view text, const std::string& path, std::string& error);
