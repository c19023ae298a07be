/*
 * Builds what the feedback window shows and the addresses it is reached by. feedback_page_address
 * writes the locale and theme into a query, feedback_bridge_target carries that query over to the
 * bridge's own path, and feedback_page_handler reads it back and renders the template with the
 * texts for that choice. The nonce is put in afterwards: with_csp_nonce fills the marks in the
 * body and feedback_page_csp writes the matching policy, so both need the same nonce for one
 * response.
 */
#include "infra/analytics/feedback_page.hpp"

#include <fmt/format.h>

namespace dunmora::infra::analytics {

std::string_view feedback_page_template_bytes();  // generated from feedback_page.html

std::string_view feedback_page_template() { return feedback_page_template_bytes(); }

namespace {

// Copies into a new string in one pass and never scans the inserted text again, so a replacement
// that contains the mark cannot loop. The mark must not be empty, or the search would stay at the
// same place for ever.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    std::string out;
    out.reserve(text.size() + with.size());
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(what, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out.append(with);
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string feedback_page_address(FeedbackWindowLocale locale, FeedbackWindowTheme theme) {
    return std::string(kFeedbackScheme) + "://localhost/?locale=" + std::string(locale_text(locale)) +
           "&theme=" + std::string(theme_text(theme));
}

std::optional<std::string> feedback_bridge_target(std::string_view address) {
    const std::string scheme = std::string(kFeedbackScheme) + "://";
    if (!address.starts_with(scheme)) return std::nullopt;
    std::string target = kFeedbackBridgePrefix;
    if (const auto q = address.find('?'); q != std::string_view::npos) target += std::string(address.substr(q));
    return target;
}

std::string feedback_window_title(FeedbackWindowLocale locale) {
    return locale == FeedbackWindowLocale::Zh ? "发送反馈" : "Send Feedback";
}

FeedbackQuery parse_feedback_query(std::string_view query) {
    FeedbackQuery result;
    if (query.empty()) return result;
    std::size_t start = 0;
    for (;;) {
        const auto amp = query.find('&', start);
        const std::string_view piece = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
        const auto eq = piece.find('=');
        // Without a "=" eq is npos, so the whole piece is the key; has_value then tells "locale"
        // from "locale=", though both end up absent.
        const std::string_view key = piece.substr(0, eq);
        const bool has_value = eq != std::string_view::npos;
        const std::string_view value = has_value ? piece.substr(eq + 1) : std::string_view();
        if (key == "locale") {
            if (has_value && value == "en")
                result.locale = FeedbackWindowLocale::En;
            else if (has_value && value == "zh")
                result.locale = FeedbackWindowLocale::Zh;
            else
                result.locale.reset();
        } else if (key == "theme") {
            if (has_value && value == "light")
                result.theme = FeedbackWindowTheme::Light;
            else if (has_value && value == "dark")
                result.theme = FeedbackWindowTheme::Dark;
            else
                result.theme.reset();
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return result;
}

util::Expected<std::string> render_feedback_page(std::optional<FeedbackWindowLocale> locale,
                                                 std::optional<FeedbackWindowTheme> theme) {
    const auto l = locale.value_or(FeedbackWindowLocale::En);
    const auto t = theme.value_or(FeedbackWindowTheme::Light);
    const auto config = feedback_page_config(l, t);
    std::string json = write_feedback_page_config(config);
    std::string page(feedback_page_template());
    // The title goes in before the JSON, so that the texts inside the JSON are not searched for
    // the title's mark.
    replace_all(page, "{{title}}", config.title);
    replace_all(page, "{{config}}", json);
    return page;
}

std::string feedback_page_csp(std::string_view nonce) {
    const std::string n = "'nonce-" + std::string(nonce) + "'";
    return "default-src 'none'; script-src " + n + "; style-src " + n +
           "; img-src blob:; connect-src 'self'; base-uri 'none'; form-action 'none'";
}

FeedbackPageResponse feedback_page_handler(std::string_view target) {
    std::string_view query;
    if (const auto q = target.find('?'); q != std::string_view::npos) query = target.substr(q + 1);
    // A fragment is cut off before parsing; otherwise "theme=dark#top" would give the unknown
    // value "dark#top" and the light page.
    if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    const auto wanted = parse_feedback_query(query);
    FeedbackPageResponse response;
    auto page = render_feedback_page(wanted.locale, wanted.theme);
    response.body = page ? std::move(page).value() : "<html><body>Error: " + page.error() + "</body></html>";
    return response;
}

// The nonce is inserted as it is, without escaping. It must equal the one in the response's
// policy, or the browser refuses the inline scripts and styles that carry it.
std::string with_csp_nonce(std::string_view body, std::string_view nonce) {
    const std::string_view mark = kCspNonceMark;
    std::string out;
    out.reserve(body.size());
    for (std::size_t at = 0;;) {
        const auto found = body.find(mark, at);
        if (found == std::string_view::npos) {
            out.append(body.substr(at));
            return out;
        }
        out.append(body.substr(at, found - at));
        out.append(nonce);
        at = found + mark.size();
    }
}

std::string feedback_page_csp(std::uint16_t port, std::string_view nonce) {
    return fmt::format(
        "default-src 'none'; script-src 'nonce-{0}'; style-src 'nonce-{0}'; img-src blob: data:; "
        "connect-src ws://127.0.0.1:{1}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
        nonce, port);
}

}  // namespace dunmora::infra::analytics
