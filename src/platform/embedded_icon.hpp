// The program's icon file (assets/icons/dunmora.ico), built into the program: nine images
// of 16, 20, 24, 32, 40, 48, 64, 128 and 256 pixels square, 32-bit, stored as PNG.
#pragma once

#include <string_view>

namespace dunmora::platform {

std::string_view embedded_icon_file();

}  // namespace dunmora::platform
