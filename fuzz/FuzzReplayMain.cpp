// Runs a fuzz target without libFuzzer: every file given (folders are walked) goes through the target once, and
// with --mutations N also N copies of it with bytes changed or cut, chosen by a fixed-seed generator so that every
// run repeats exactly. With --keep FILE each input is written to FILE before it runs, so that after a crash FILE
// holds the input that crashed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
void CollectFiles(const std::string& path, std::vector<std::string>& files)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode))
    {
        files.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        CollectFiles(path + "/" + name, files);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + read);
    std::fclose(file);
    return true;
}

void Keep(const char* path, const std::vector<uint8_t>& bytes)
{
    if (FILE* file = std::fopen(path, "wb"))
    {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

uint64_t Next(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// One byte set to an edge value or a random one, a 32-bit word set to an edge value, or the input cut short.
void Mutate(std::vector<uint8_t>& bytes, uint64_t& state)
{
    if (bytes.empty())
        return;
    static const uint32_t kWords[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x10000};
    const size_t position = (size_t)(Next(state) % bytes.size());
    switch (Next(state) % 4)
    {
        case 0:
            bytes[position] = (uint8_t)Next(state);
            break;
        case 1:
            bytes[position] ^= (uint8_t)(1u << (Next(state) % 8));
            break;
        case 2:
        {
            const uint32_t word = kWords[Next(state) % (sizeof(kWords) / sizeof(kWords[0]))];
            for (size_t i = 0; i < 4 && position + i < bytes.size(); ++i)
                bytes[position + i] = (uint8_t)(word >> (8 * i));
            break;
        }
        default:
            bytes.resize(position);
            break;
    }
}
}

int main(int argc, char** argv)
{
    int mutations = 0;
    const char* keep = nullptr;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--mutations") == 0 && i + 1 < argc)
            mutations = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
        else
            CollectFiles(argv[i], files);
    }
    if (files.empty())
    {
        std::fprintf(stderr, "Usage: %s [--mutations N] [--keep FILE] FILE|FOLDER...\n", argv[0]);
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    size_t runs = 0;
    for (const std::string& path : files)
    {
        std::vector<uint8_t> seed;
        if (!ReadFile(path, seed))
        {
            std::fprintf(stderr, "Cannot read %s\n", path.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
        for (int m = 0; m < mutations; ++m)
        {
            std::vector<uint8_t> input = seed;
            Mutate(input, state);
            if (Next(state) % 2 == 0)
                Mutate(input, state);
            if (keep != nullptr)
                Keep(keep, input);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++runs;
        }
    }
    std::printf("%zu inputs from %zu files\n", runs, files.size());
    return 0;
}
