// The replay driver of a fuzz target in the ordinary build trees: runs every
// seed file named on the command line (files or folders of files), then a
// fixed series of mutations of them, through LLVMFuzzerTestOneInput. The
// series is the same on every run (KX3_FUZZ_RUNS and KX3_FUZZ_SEED change it),
// so a failure here reproduces; the coverage-guided search runs in the fuzz
// tree.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

unsigned long env_number(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    return (end && *end == 0) ? n : fallback;
}

void read_seeds(const std::filesystem::path& p, std::vector<Bytes>& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(p, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) read_seeds(f, out);
        return;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", p.c_str());
        std::exit(1);
    }
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void mutate(Bytes& b, std::mt19937_64& rng, size_t max_len) {
    static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x20, 0x0A};
    int steps = 1 + int(rng() % 8);
    for (int i = 0; i < steps; ++i) {
        size_t n = b.size();
        switch (rng() % 7) {
        case 0:  // flip a bit
            if (n) b[rng() % n] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:  // a random byte
            if (n) b[rng() % n] = uint8_t(rng());
            break;
        case 2:  // an interesting byte
            if (n) b[rng() % n] = interesting[rng() % sizeof interesting];
            break;
        case 3: {  // insert random bytes
            size_t at = n ? rng() % (n + 1) : 0, len = 1 + rng() % 16;
            if (n + len > max_len) break;
            Bytes ins(len);
            for (auto& c : ins) c = uint8_t(rng());
            b.insert(b.begin() + long(at), ins.begin(), ins.end());
            break;
        }
        case 4:  // delete a range
            if (n) {
                size_t at = rng() % n, len = 1 + rng() % std::min<size_t>(n - at, 32);
                b.erase(b.begin() + long(at), b.begin() + long(at + len));
            }
            break;
        case 5:  // repeat a range
            if (n) {
                size_t at = rng() % n, len = 1 + rng() % std::min<size_t>(n - at, 32);
                if (n + len > max_len) break;
                Bytes copy(b.begin() + long(at), b.begin() + long(at + len));
                b.insert(b.begin() + long(rng() % (n + 1)), copy.begin(), copy.end());
            }
            break;
        default:  // cut the tail
            if (n) b.resize(rng() % n);
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) read_seeds(argv[i], seeds);
    size_t max_len = 64;
    for (const auto& s : seeds) {
        LLVMFuzzerTestOneInput(s.data(), s.size());
        max_len = std::max(max_len, s.size() * 2 + 64);
    }
    max_len = std::min<size_t>(max_len, size_t(1) << 20);
    if (seeds.empty()) seeds.emplace_back();
    std::mt19937_64 rng(env_number("KX3_FUZZ_SEED", 1));
    unsigned long runs = env_number("KX3_FUZZ_RUNS", 5000);
    for (unsigned long i = 0; i < runs; ++i) {
        Bytes b = seeds[rng() % seeds.size()];
        mutate(b, rng, max_len);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("%zu seeds and %lu mutations passed\n", seeds.size(), runs);
    return 0;
}
