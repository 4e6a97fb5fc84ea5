// DataBuilder --out DIR [--crypto-prefs-key-settings TEXT] [--hardware-report-settings TEXT] [--game-setting NAME=VALUE]... [--loader-fixture]: writes
// the game's data files into DIR (created when missing); TEXT becomes the encrypted preferences' key settings
// resource; each game setting (a store address or identifier, the publisher identifier) replaces its placeholder.
// With --loader-fixture the folder gets the loader tests' fixture data instead of the game's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "KorvaEngine/OwnedRecords.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LoaderFixture.h"
#include "Tools/DataBuilder/ScriptComponents.h"

// The script runtime brings the engine's internal calls, which reach for the shell's frame driver, rendering view
// and game controllers; the builder has none of them.
extern "C" void KorvaFramerateChangeCallback(int)
{
}

extern "C" void* KorvaGetGLView()
{
    return nullptr;
}

extern "C" void KorvaUpdateJoystickData()
{
}

namespace
{
bool MakeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1))
    {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}

int main(int argc, char** argv)
{
    std::string out;
    bool loaderFixture = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--crypto-prefs-key-settings") == 0 && i + 1 < argc)
            SetCryptoPrefsKeySettings(argv[++i]);
        else if (std::strcmp(argv[i], "--hardware-report-settings") == 0 && i + 1 < argc)
            SetHardwareReportSettings(argv[++i]);
        else if (std::strcmp(argv[i], "--game-setting") == 0 && i + 1 < argc)
        {
            const std::string setting = argv[++i];
            const size_t equals = setting.find('=');
            if (equals == std::string::npos ||
                !gamecontent::SetGameSetting(setting.substr(0, equals), setting.substr(equals + 1)))
            {
                std::fprintf(stderr, "Unknown game setting: %s\n", setting.c_str());
                return 2;
            }
        }
        else if (std::strcmp(argv[i], "--loader-fixture") == 0)
            loaderFixture = true;
        else
        {
            std::fprintf(stderr, "Unknown argument: %s\nUsage: DataBuilder --out DIR [--crypto-prefs-key-settings TEXT] [--hardware-report-settings TEXT] [--game-setting NAME=VALUE]... [--loader-fixture]\n", argv[i]);
            return 2;
        }
    }
    if (out.empty())
    {
        std::fprintf(stderr, "Usage: DataBuilder --out DIR\n");
        return 2;
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (!MakeFolders(out))
    {
        std::fprintf(stderr, "Cannot create the folder %s\n", out.c_str());
        return 1;
    }

    InitializeDataBuilderRuntime();
    StartBuilderScriptRuntime();
    DataBuilder builder;
    int status = 0;
    if (!(loaderFixture ? BuildLoaderFixtureData(builder) : BuildGameData(builder)))
        status = 1;
    else if (!builder.WriteFiles(out))
    {
        std::fprintf(stderr, "Writing the data files into %s failed\n", out.c_str());
        status = 1;
    }
    builder.DestroyObjects();
    // The records of script wrappers still alive (the built-in skin's styles) go with the objects.
    KorvaEngine::ReleaseOwnedRecords();
    return status;
}
