// The tray menu's texts in the interface languages.
#pragma once

#include <string>
#include <string_view>

#include "core/engine/types.hpp"

namespace dunmora::shell {

// The text of label `key` in the label set for `language` (reduced with match_locale; the
// zh-TW set serves zh-HK too, languages without a set of their own read English). A key
// that is none of the labels comes back as itself. Placeholders are left in the text.
std::string tray_label(std::string_view language, std::string_view key);

// `text` with every occurrence of `placeholder` replaced by `value`.
std::string replace_placeholder(std::string_view text, std::string_view placeholder, std::string_view value);

// The status line: off, paused, or on with the intensity.
std::string tray_status_text(std::string_view language, const core::engine::EngineSnapshot& snapshot);

}  // namespace dunmora::shell
