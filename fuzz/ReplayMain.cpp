// The test suite's driver of a fuzz target: every file of its seed corpus through the target once.
// Arguments are folders (searched through), each optionally followed by "=" and a comma-separated
// list of patterns (fnmatch, ignoring case, "*" across folders too) that pick its files by their
// path inside the folder. At most kPerFolder files are taken from a folder,
// spread evenly over its sorted list, and files above kMaxBytes are left to the long runs.
// Fails when no file ran at all: seeds gone missing must not pass as a clean replay.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr size_t kPerFolder = 48;
constexpr uintmax_t kMaxBytes = 4u << 20;

bool Matches(const std::string& path, const std::string& pattern) { return fnmatch(pattern.c_str(), path.c_str(), FNM_CASEFOLD) == 0; }

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::vector<std::filesystem::path> Pick(const std::string& argument)
{
    const size_t equals = argument.find('=');
    const std::filesystem::path folder = argument.substr(0, equals);
    const std::vector<std::string> patterns = equals == std::string::npos ? std::vector<std::string>{} : Split(argument.substr(equals + 1));
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder, ec))
        return {folder};
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->file_size(ec) > kMaxBytes)
            continue;
        const std::string inside = it->path().lexically_relative(folder).string();
        if (patterns.empty() || std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return Matches(inside, p); }))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    if (files.size() <= kPerFolder)
        return files;
    std::vector<std::filesystem::path> spread;
    for (size_t i = 0; i < kPerFolder; ++i)
        spread.push_back(files[i * files.size() / kPerFolder]);
    return spread;
}

}  // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    size_t ran = 0;
    for (int i = 1; i < argc; ++i)
        for (const std::filesystem::path& file : Pick(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++ran;
        }
    std::printf("%zu inputs replayed\n", ran);
    if (ran == 0) {
        std::fprintf(stderr, "no seed input found\n");
        return 1;
    }
    return 0;
}
