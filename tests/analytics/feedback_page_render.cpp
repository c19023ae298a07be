// Writes the feedback page the program serves for a request target (argument 1, such as
// "/?locale=zh&theme=dark") to the file named by argument 2; for the page's browser test.
// With a nonce as argument 3 the page carries it and its policy in a meta element, as the
// bridge's header would.
#include <cstdio>
#include <fstream>
#include <string>

#include "infra/analytics/feedback_page.hpp"

int main(int argc, char** argv) {
    namespace a = dunmora::infra::analytics;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: feedback_page_render TARGET FILE [NONCE]\n");
        return 2;
    }
    std::string body = a::feedback_page_handler(argv[1]).body;
    if (argc == 4) {
        body = a::with_csp_nonce(std::move(body), argv[3]);
        const std::string meta =
            "<meta http-equiv=\"Content-Security-Policy\" content=\"" + a::feedback_page_csp(argv[3]) + "\">";
        body.insert(body.find("<head>") + 6, meta);
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << body;
    return out ? 0 : 1;
}
