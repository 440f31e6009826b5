// Seeded generator of large data files for the load benchmark.
//   gen_matrix pairs N OUT [SHAPE]       a pair list of N*N lines (one per ordered pair)
//   gen_matrix converted N OUT [SHAPE]   a converted file with N objects and an N x N matrix
// SHAPE "plain" (the default): names of two stems (Cyrillic in Windows-1251, and Latin) around the
// object's number, six-digit IDs, distances of three to five characters with a decimal comma.
// SHAPE "varied": names of one letter up to about a hundred characters in either alphabet or both,
// IDs of two to nine characters, distances of one to seven characters with a comma, a point or no
// decimals at all; the reader's speed must not hang on the plain shape's regular line lengths.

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
constexpr int kStemCount = 10;

std::string plainName(std::mt19937& rng, int i)
{
    std::string s = kStems[rng() % kStemCount];
    s += ' ';
    s += std::to_string(i);
    s += ' ';
    s += kStems[rng() % kStemCount];
    s += " sq";
    return s;
}

void plainDistance(std::mt19937& rng, std::string& out)
{
    const unsigned v = rng() % 100000;
    out += std::to_string(v / 10);
    out += ',';
    out += char('0' + v % 10);
}

// A word of 1 to 12 letters, Cyrillic (Windows-1251 0xC0..0xFF) or Latin.
std::string word(std::mt19937& rng, bool cyrillic)
{
    const int length = 1 + int(rng() % 12);
    std::string w;
    for (int k = 0; k < length; ++k)
        w += cyrillic ? char(0xe0 + rng() % 32) : char('a' + rng() % 26);
    if (rng() % 2) w[0] = char(w[0] - 0x20); // the capital, in either alphabet
    return w;
}

// One to eight words, a third of the names mixing both alphabets; the object's number keeps names
// apart.
std::string variedName(std::mt19937& rng, int i)
{
    const int words = 1 + int(rng() % 8);
    const int mode = int(rng() % 3); // 0 Cyrillic, 1 Latin, 2 mixed
    std::string s;
    for (int k = 0; k < words; ++k) {
        if (k) s += rng() % 4 ? ' ' : '-';
        s += word(rng, mode == 0 || (mode == 2 && rng() % 2));
    }
    if (rng() % 2) s += ' ' + std::to_string(i);
    return s;
}

// The object's number behind a prefix of zero to three letters of either alphabet: unique, two to
// nine characters.
std::string variedId(std::mt19937& rng, int i)
{
    static const char* const kPrefixes[] = {"", "K", "ab", "\xd0\xd3", "x-", "\xce\xc1\xda"};
    std::string id = kPrefixes[rng() % 6];
    id += std::to_string(i);
    if (id.size() < 2) id = "0" + id;
    return id;
}

// One to seven characters: an integer of one to five digits, sometimes with one or two decimals
// after a comma or a point.
void variedDistance(std::mt19937& rng, std::string& out)
{
    static const unsigned kPowers[] = {10, 100, 1000, 10000, 100000};
    const int digits = 1 + int(rng() % 5);
    out += std::to_string(rng() % kPowers[digits - 1]);
    const int decimals = int(rng() % 3);
    if (decimals == 0 || digits + 1 + decimals > 7) return;
    out += rng() % 2 ? ',' : '.';
    for (int k = 0; k < decimals; ++k)
        out += char('0' + rng() % 10);
}

} // namespace

int main(int argc, char** argv)
{
    const bool known =
        argc >= 4 && argc <= 5 &&
        (std::strcmp(argv[1], "pairs") == 0 || std::strcmp(argv[1], "converted") == 0) &&
        (argc == 4 || std::strcmp(argv[4], "plain") == 0 || std::strcmp(argv[4], "varied") == 0);
    if (!known) {
        std::fprintf(stderr, "usage: gen_matrix pairs|converted N OUT [plain|varied]\n");
        return 2;
    }
    const bool pairs = std::strcmp(argv[1], "pairs") == 0;
    const bool varied = argc == 5 && std::strcmp(argv[4], "varied") == 0;
    const int n = std::atoi(argv[2]);
    FILE* f = std::fopen(argv[3], "wb");
    if (!f) {
        std::perror(argv[3]);
        return 1;
    }
    std::mt19937 rng(20261215);
    std::vector<std::string> names(static_cast<size_t>(n)), ids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        names[size_t(i)] = varied ? variedName(rng, i) : plainName(rng, i);
        ids[size_t(i)] = varied ? variedId(rng, i) : std::to_string(100000 + i);
    }
    auto distance = [&](std::string& out) { varied ? variedDistance(rng, out) : plainDistance(rng, out); };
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
                distance(buf);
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
                distance(buf);
            }
            buf += "\r\n";
            if (buf.size() > (1 << 20)) flush();
        }
    }
    flush();
    return std::fclose(f) == 0 ? 0 : 1;
}
