// Writes the seed corpus of the serialized-file fuzz target: the game's data files in every stored form the
// writer makes and the reader accepts, one folder per form (version, byte order, type trees).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
bool MakeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}
}

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--out") != 0)
    {
        std::fprintf(stderr, "Usage: %s --out DIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[2];
    if (!MakeFolder(out))
    {
        std::fprintf(stderr, "Cannot create %s\n", out.c_str());
        return 1;
    }
    InitializeDataBuilderRuntime();
    DataBuilder builder;
    BuildGameData(builder);
    int forms = 0;
    for (int version = kSerializedFileMinVersion; version <= kSerializedFileMaxVersion; ++version)
        for (int big = 0; big < 2; ++big)
            for (int trees = 0; trees < 2; ++trees)
            {
                // Without a version string only files with trees open.
                if (version < 7 && trees == 0)
                    continue;
                SerializedFileWriteOptions options;
                options.version = version;
                options.bigEndian = big != 0;
                options.typeTrees = trees != 0;
                const std::string folder = out + "/v" + std::to_string(version) + (big ? "-big" : "-little") +
                                           (trees ? "-trees" : "");
                if (!MakeFolder(folder) || !builder.WriteFiles(folder, options))
                {
                    std::fprintf(stderr, "Cannot write the seeds in %s\n", folder.c_str());
                    return 1;
                }
                ++forms;
            }
    std::printf("%d forms of %zu files\n", forms, builder.GetFiles().size());
    builder.DestroyObjects();
    return 0;
}
