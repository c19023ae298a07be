// Icons: the program's own, from the icon file built into it, and those of running
// programs by process name, as PNG files remembered for the life of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/focus.hpp"
#include "platform/icon_memory.hpp"
#include "platform/image.hpp"

namespace dunmora::platform::windows {

// The embedded icon file's entry nearest to `size`, as a PNG file.
std::optional<std::string> decode_embedded_icon(std::uint32_t size);
// The program icon at GetSystemMetrics(SM_CXICON) (16 when that answers 0 or less).
std::optional<RgbaImage> load_app_icon();
// The same at SM_CXSMICON.
std::optional<RgbaImage> load_app_icon_small();

// An icon's pixels (an HICON) as straight RGBA: its colour bitmap through GetDIBits, the
// AND mask for icons without alpha; none for icons without a colour bitmap.
std::optional<RgbaImage> icon_image(void* icon);

// The shell's large icon of the process's executable as straight RGBA pixels.
std::optional<RgbaImage> process_icon_pixels(ProcessId pid);

// A PNG or none for every distinct name: from the process's memory, else from the process
// owning the topmost window of that name. Initialises COM on the calling thread.
IconMap extract_app_icons(const std::vector<std::string>& names);
void remember_icon(const std::string& name, std::string png);

// The two functions above, for the icon lookup of the settings window.
AppIconProvider& system_app_icons();

}  // namespace dunmora::platform::windows
