// SHA-256 (FIPS 180-4): the hash CMake's file(SHA256) writes into a listing,
// computed here again over the program file's code, to tell whether the
// listing is that program's. It names code, it guards no secret.
#pragma once

#include <string>
#include <string_view>

namespace step {

// The hash of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view bytes);

}  // namespace step
