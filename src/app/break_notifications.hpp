// The break notifications the back end shows while no page of window "main" is there to show
// them: the page's own texts (its language tables, turned into C++ when the program is built)
// filled in as the page fills them in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace dunmora::app {

// The text of `key` in the table of `language` (one of the page's language codes; a code
// without a table has the English texts); empty for a key that is not a break text.
std::string_view break_text(std::string_view language, std::string_view key);

// Whether the page's tables include one for `language`.
bool has_break_texts(std::string_view language);

// `text` with every placeholder "{{name}}" (spaces around the name, and a "-" before it,
// allowed) replaced by `value`; other placeholders stay as they are, as on the page.
std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value);

// A JSON value as the page's script turns it into text: numbers in the script's shortest
// form ("5", "0.5", "1e+21"), strings as they are, null as nothing, lists joined by commas,
// objects as "[object Object]".
std::string page_text_of(const json::Value& value);

// "rest-break-remind", "force-break-start" and "force-break-end".
bool is_break_event(std::string_view event);

// The break notifications' title and body for an engine event, in `language` (as for
// break_text); nothing for other events. `payload_json` is the event's payload: for
// "force-break-start" the minutes (or an object with "minutes").
struct NotificationText {
    std::string title;
    std::string body;
};
std::optional<NotificationText> break_notification(std::string_view event, std::string_view payload_json,
                                                   std::string_view language);

}  // namespace dunmora::app
