#include "app/break_notifications.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <vector>

#include "json/parse.hpp"
#include "util/text.hpp"

namespace dunmora::app {
namespace {

struct BreakTextTable {
    std::string_view code;
    std::string_view texts[6];
};

// The generated table (cmake/BreakTexts.cmake): kBreakTextKeys and kBreakTextTables.
#include "break_texts.inc"

static_assert(std::size(BreakTextTable{}.texts) == kBreakTextCount, "one text per key");

const BreakTextTable* table_for(std::string_view language) {
    for (const auto& table : kBreakTextTables)
        if (table.code == language) return &table;
    return nullptr;
}

// Where the name of a placeholder opened at `at` ends (the "}}" after it), or npos: the name
// is at least one character and holds no line break, as the page's pattern "{{(.+?)}}" wants.
std::size_t placeholder_end(std::string_view text, std::size_t name_start) {
    for (std::size_t i = name_start; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') return std::string_view::npos;
        if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") return std::string_view::npos;
        if (i > name_start && text.substr(i, 2) == "}}") return i;
    }
    return std::string_view::npos;
}

struct Range {
    std::size_t begin, end;
};

// One pass over `text` for the placeholders that open with `open`: those whose trimmed name
// is `name` become `value`. A pass continues after each placeholder and after each inserted
// value; it passes over `skip` (what an earlier pass wrote) and gives the ranges it wrote.
std::string fill_pass(std::string_view text, std::string_view open, std::string_view name, std::string_view value,
                      const std::vector<Range>& skip, std::vector<Range>& written) {
    constexpr int kMaxReplaces = 1000;
    std::string out;
    int replaces = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = text.find(open, i);
        if (at == std::string_view::npos || replaces >= kMaxReplaces) break;
        const Range* inside = nullptr;
        for (const auto& r : skip)
            if (at >= r.begin && at < r.end) inside = &r;
        if (inside) {
            out.append(text.substr(i, inside->end - i));
            i = inside->end;
            continue;
        }
        const std::size_t end = placeholder_end(text, at + open.size());
        if (end == std::string_view::npos) {
            out.append(text.substr(i, at + 1 - i));
            i = at + 1;
            continue;
        }
        out.append(text.substr(i, at - i));
        if (util::trim_unicode(text.substr(at + open.size(), end - at - open.size())) == name) {
            written.push_back({out.size(), out.size() + value.size()});
            out.append(value);
            ++replaces;
        } else {
            out.append(text.substr(at, end + 2 - at));
        }
        i = end + 2;
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

// A number as the script writes it (the shortest digits that give the number back; plain
// notation from 1e-6 to below 1e21, else "e+"/"e-" with the exponent).
std::string number_text(double x) {
    if (x == 0) return "0";
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    std::string sign = x < 0 ? "-" : "";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific);
    if (ec != std::errc()) return sign + "0";
    const std::string_view shortest(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = shortest.find('e');
    std::string digits;
    for (char c : shortest.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view power = shortest.substr(e + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21) return sign + digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21) return sign + digits.substr(0, n) + "." + digits.substr(n);
    if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    const int shown = n - 1;
    std::string out = sign + digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    return out + "e" + (shown < 0 ? "-" : "+") + std::to_string(std::abs(shown));
}

// The page's minutes of a "force-break-start" payload: its "minutes" when it is an object that
// has them, else the payload itself.
json::Value minutes_of(const json::Value& payload) {
    if (payload.is_object()) {
        auto it = payload.find("minutes");
        if (it != payload.end()) return *it;
    }
    return payload;
}

}  // namespace

std::string_view break_text(std::string_view language, std::string_view key) {
    const BreakTextTable* table = table_for(language);
    if (!table) table = table_for("en");
    for (std::size_t i = 0; i < kBreakTextCount; ++i)
        if (kBreakTextKeys[i] == key) return table ? table->texts[i] : std::string_view();
    return {};
}

bool has_break_texts(std::string_view language) { return table_for(language) != nullptr; }

std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value) {
    // The page first fills the placeholders written "{{- name}}", then the others, never
    // again inside a value it has already put in.
    std::vector<Range> first_written, second_written;
    const std::string first = fill_pass(text, "{{-", name, value, {}, first_written);
    return fill_pass(first, "{{", name, value, first_written, second_written);
}

std::string page_text_of(const json::Value& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return number_text(value.get<double>());
    if (value.is_array()) {
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            out += page_text_of(value[i]);
        }
        return out;
    }
    return "[object Object]";
}

bool is_break_event(std::string_view event) {
    return event == "rest-break-remind" || event == "force-break-start" || event == "force-break-end";
}

std::optional<NotificationText> break_notification(std::string_view event, std::string_view payload_json,
                                                   std::string_view language) {
    auto text = [&](std::string_view key) { return std::string(break_text(language, key)); };
    if (event == "rest-break-remind")
        return NotificationText{text("restBreak.notify.remind.title"), text("restBreak.notify.remind.body")};
    if (event == "force-break-start") {
        auto payload = json::parse(payload_json);
        const std::string minutes = payload ? page_text_of(minutes_of(*payload)) : std::string();
        return NotificationText{text("restBreak.notify.forceStart.title"),
                                fill_placeholder(text("restBreak.notify.forceStart.body"), "minutes", minutes)};
    }
    if (event == "force-break-end")
        return NotificationText{text("restBreak.notify.forceEnd.title"), text("restBreak.notify.forceEnd.body")};
    return std::nullopt;
}

}  // namespace dunmora::app
