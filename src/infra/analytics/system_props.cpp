// The machine's facts that accompany every event.
#include "desktop/locale.hpp"
#include "infra/analytics/client.hpp"

#ifdef _WIN32
#include "desktop/windows/system_info.hpp"
#else
#include <sys/utsname.h>
#endif

namespace dunmora::infra::analytics {

// Has no way to report failure: where the system gives no version the text is "Unknown", and where
// it names no language the locale is empty.
SystemProps system_props() {
    SystemProps props;
#ifdef _WIN32
    props.os_name = "Windows";
    props.os_version = desktop::windows::windows_version().value_or("Unknown");
    props.engine_version = desktop::windows::webview2_runtime_version();
#else
    utsname names{};
    if (uname(&names) == 0) {
        props.os_name = names.sysname;
        // An empty release text counts as unknown too, so the version is not left blank after a
        // successful call.
        props.os_version = names.release[0] ? names.release : "Unknown";
    } else {
        props.os_name = "Unknown";
        props.os_version = "Unknown";
    }
#endif
    const auto languages = desktop::preferred_ui_languages();
    // Only the first language of the list is reported; the check guards front(), which is
    // undefined on an empty list.
    props.locale = languages.empty() ? std::string() : languages.front();
    props.engine_name = "WebView2";
#if defined(DUNMORA_ANALYTICS_IS_DEBUG) && DUNMORA_ANALYTICS_IS_DEBUG
    props.is_debug = true;
#else
    props.is_debug = false;
#endif
    return props;
}

}  // namespace dunmora::infra::analytics
