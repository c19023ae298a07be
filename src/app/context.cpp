/*
 * Builds the context from constants alone, with no input or state, so each call returns an equal,
 * independent copy holding a single window that starts hidden.
 */
#include "app/context.hpp"

#include "app/external.hpp"
#include "desktop/paths.hpp"

namespace dunmora::app {

AppContext build_app_context() {
    AppContext c;
    c.product_name = "dunmora";
    c.version = "1.0.1";
    c.identifier = desktop::kAppIdentifier;
    // The escapes are the UTF-8 bytes of a dash; the space after them ends the last escape, which
    // would swallow a following hex digit.
    c.description = "dunmora \xE2\x80\x94 cross-platform window dimming and focus tool";
    WindowSettings main;
    main.label = "main";
    main.create = true;
    main.url = "index.html";
    main.title = "dunmora";
    main.width = 780;
    main.height = 620;
    main.min_width = 680;
    main.min_height = 580;
    main.visible = false;
    main.center = false;
    c.windows.push_back(std::move(main));
    c.deep_link_schemes = {kDeepLinkScheme};
    return c;
}

}  // namespace dunmora::app
