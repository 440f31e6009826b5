// Seeded generator of large data files for the load benchmark.
//   gen_matrix pairs N OUT       a pair list of N*N lines (one per ordered pair)
//   gen_matrix converted N OUT   a converted file with N objects and an N x N matrix
// Names are Cyrillic (Windows-1251) and Latin; distances are texts with a decimal comma.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Windows-1251 bytes of a few Cyrillic and Latin stems.
const char* const kStems[] = {"\xcc\xee\xf1\xea\xe2\xe0",
                              "\xd2\xe2\xe5\xf0\xfc",
                              "\xca\xe8\xe5\xe2",
                              "Berlin",
                              "Paris",
                              "\xce\xec\xf1\xea",
                              "North",
                              "Saint",
                              "\xd3\xf4\xe0",
                              "Lake"};

std::string name(std::mt19937& rng, int i)
{
    std::string s = kStems[rng() % 10];
    s += ' ';
    s += std::to_string(i);
    s += ' ';
    s += kStems[rng() % 10];
    s += " sq";
    return s;
}

void distance(std::mt19937& rng, std::string& out)
{
    const unsigned v = rng() % 100000;
    out += std::to_string(v / 10);
    out += ',';
    out += char('0' + v % 10);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "pairs") != 0 && std::strcmp(argv[1], "converted") != 0)) {
        std::fprintf(stderr, "usage: gen_matrix pairs|converted N OUT\n");
        return 2;
    }
    const bool pairs = std::strcmp(argv[1], "pairs") == 0;
    const int n = std::atoi(argv[2]);
    FILE* f = std::fopen(argv[3], "wb");
    if (!f) {
        std::perror(argv[3]);
        return 1;
    }
    std::mt19937 rng(20261215);
    std::vector<std::string> names(static_cast<size_t>(n)), ids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        names[size_t(i)] = name(rng, i);
        ids[size_t(i)] = std::to_string(100000 + i);
    }
    std::string buf;
    buf.reserve(1 << 21);
    auto flush = [&] {
        std::fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
    };
    if (pairs) {
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                buf += "RU;" + names[size_t(a)] + ';' + ids[size_t(a)] + ";RU;" + names[size_t(b)] + ';' +
                       ids[size_t(b)] + ";\xea\xec;";
                distance(rng, buf);
                buf += "\r\n";
                if (buf.size() > (1 << 20)) flush();
            }
    } else {
        for (int i = 0; i < n; ++i)
            buf += ids[size_t(i)] + ';' + names[size_t(i)] + "\r\n";
        buf += "\r\n";
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                if (b) buf += ';';
                distance(rng, buf);
            }
            buf += "\r\n";
            if (buf.size() > (1 << 20)) flush();
        }
    }
    flush();
    return std::fclose(f) == 0 ? 0 : 1;
}
