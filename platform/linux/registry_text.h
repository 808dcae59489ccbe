// Texts of the Linux registry: the programs hand over Windows-1252 bytes, the
// hive files hold UTF-8, and names compare without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace registry {

// Windows-1252 to UTF-8, exactly (platform/common/windows_1252.h): every byte
// has a code point, so the conversion can always be undone.
std::string utf8FromCp1252(std::string_view cp1252);

// UTF-8 to Windows-1252; false when the text is not well-formed UTF-8 or holds
// a character the code page does not have.
bool cp1252FromUtf8(std::string_view utf8, std::string& cp1252);

// Key and value names compare as Windows compares them: without regard to
// case, letters with accents included ("N\xFAmero" equals "N\xDAMERO").
bool sameName(std::string_view a, std::string_view b);

// A hash of the name that is the same for every name sameName finds equal.
std::size_t nameHash(std::string_view name);

}  // namespace registry
