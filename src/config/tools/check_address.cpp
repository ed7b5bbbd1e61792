// Configure-time tool: tells whether the program's own URL reader accepts an address as a web
// address (http or https, with a host). The address is the whole content of the file named by
// the one argument, so that no shell or argument splitting can change it. Exits 0 when it is
// accepted; otherwise prints why and exits 1.
#include "base/url.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_address <file holding the address>\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto url = corvantile::Url::parse(text);
    if (!url) {
        std::printf("%s\n", url.error().c_str());
        return 1;
    }
    if (url->scheme() != "http" && url->scheme() != "https") {
        std::printf("the scheme is %s, not http or https\n", url->scheme().c_str());
        return 1;
    }
    if (url->host().empty()) {
        std::printf("it has no host\n");
        return 1;
    }
    return 0;
}
