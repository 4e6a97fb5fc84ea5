#include "Runtime/File/FileUtilities.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KorvaStr PathToAbsolutePath(const KorvaStr& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        return path;
    return KorvaStr(cwd) + "/" + path;
}

int GetFileLength(const KorvaStr& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return (int)info.st_size;
}

bool ReadFromFile(const KorvaStr& path, void* buffer, uint64_t position, uint64_t length)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint64_t done = 0;
    while (done < length)
    {
        const ssize_t n = pread(fd, (char*)buffer + done, length - done, (off_t)(position + done));
        if (n <= 0)
            break;
        done += (uint64_t)n;
    }
    close(fd);
    return done == length;
}
