// Writes the feedback page the program serves for a request target (argument 1, such as
// "/?locale=zh&theme=dark") to the file named by argument 2; for the page's browser test.
#include <cstdio>
#include <fstream>

#include "infra/analytics/feedback_page.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: feedback_page_render TARGET FILE\n");
        return 2;
    }
    const auto response = dunmora::infra::analytics::feedback_page_handler(argv[1]);
    std::ofstream out(argv[2], std::ios::binary);
    out << response.body;
    return out ? 0 : 1;
}
