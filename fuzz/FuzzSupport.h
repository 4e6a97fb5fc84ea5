#pragma once

// Helpers shared by the loader fuzz targets: a quiet log that counts what was logged, a check that aborts with a
// message (a finding for libFuzzer and a failed replay for CTest), and a scratch folder removed at exit.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Runtime/Utilities/LogAssert.h"

namespace fuzzsupport
{
// On the null device (no non-power-of-two textures) every upload is scaled and padded to powers of two. That work
// is legitimate but takes seconds per 16M pixels under the sanitizers and the fuzzer's instrumentation: inputs
// that ask for images whose size rounds up to more pixels than this are skipped, so that runs stay within the time
// and memory limits.
const uint64_t kMaxRoundedPixels = uint64_t(1) << 22;

inline bool RoundsUpPastPixelLimit(uint64_t width, uint64_t height, uint64_t limit = kMaxRoundedPixels)
{
    return std::bit_ceil(std::max<uint64_t>(width, 1)) * std::bit_ceil(std::max<uint64_t>(height, 1)) > limit;
}

struct LogCounts
{
    int errors = 0;
    int warnings = 0;
};

inline LogCounts& Counts()
{
    static LogCounts counts;
    return counts;
}

inline bool CountingHandler(LogType type, const char*, va_list)
{
    if (type == LogType_Error || type == LogType_Assert || type == LogType_Exception)
        ++Counts().errors;
    else if (type == LogType_Warning)
        ++Counts().warnings;
    return false;
}

// Silences the log and counts errors and warnings from now on.
inline void QuietCountingLog()
{
    SetLogEntryHandler(CountingHandler);
}

inline void ResetCounts()
{
    Counts() = LogCounts();
}

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "loader contract broken: %s\n", what);
    std::abort();
}

inline void Check(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

inline bool ReadFile(const std::string& path, std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, read);
    std::fclose(file);
    return true;
}

// Names in a folder, without "." and "..".
inline std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Removes every file in a flat folder.
inline void EmptyFolder(const std::string& folder)
{
    for (const std::string& name : ListFolder(folder))
        std::remove((folder + "/" + name).c_str());
}

// A private folder for this process, in memory where the system has such a folder (the stores flush every
// save), emptied and removed at exit.
inline const std::string& ScratchFolder(const char* name)
{
    static std::string folder;
    if (folder.empty())
    {
        struct stat info;
        const bool shared = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0;
        folder = std::string(shared ? "/dev/shm" : "/tmp") + "/korva_fuzz_" + name + "_" + std::to_string(getpid());
        mkdir(folder.c_str(), 0700);
        std::atexit([] {
            EmptyFolder(folder);
            rmdir(folder.c_str());
        });
    }
    return folder;
}
}
