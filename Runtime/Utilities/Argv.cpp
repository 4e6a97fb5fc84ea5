#include "Runtime/Utilities/Argv.h"

#include "Runtime/Utilities/TextUtilities.h"

namespace
{
int gArgc = 0;
const char** gArgv = nullptr;

struct KnownArgs
{
    bool batchmode = false;
    bool automated = false;
};
KnownArgs gKnownArgs;

// Index of the first argument equal to "-" + name, or -1.
int FindSwitch(const KorvaStr& name)
{
    if (gArgv == nullptr)
        return -1;
    const KorvaStr wanted = "-" + name;
    for (int i = 0; i < gArgc; ++i)
    {
        if (gArgv[i] != nullptr && StrICmp(gArgv[i], wanted.c_str()) == 0)
            return i;
    }
    return -1;
}
}

void SetupArgv(int argc, const char** argv)
{
    gArgc = argv != nullptr && argc > 0 ? argc : 0;
    gArgv = argv;
    gKnownArgs.batchmode = HasARGV("batchmode");
    gKnownArgs.automated = HasARGV("automated");
}

int GetArgc()
{
    return gArgc;
}

const char** GetArgv()
{
    return gArgv;
}

bool HasARGV(const KorvaStr& name)
{
    return FindSwitch(name) >= 0;
}

std::vector<KorvaStr> GetValuesForARGV(const KorvaStr& name)
{
    std::vector<KorvaStr> values;
    const int index = FindSwitch(name);
    if (index < 0)
        return values;
    for (int i = index + 1; i < gArgc; ++i)
    {
        if (gArgv[i] == nullptr || gArgv[i][0] == '-')
            break;
        values.push_back(gArgv[i]);
    }
    return values;
}

KorvaStr GetFirstValueForARGV(const KorvaStr& name)
{
    std::vector<KorvaStr> values = GetValuesForARGV(name);
    return values.empty() ? KorvaStr() : values[0];
}

bool IsHumanControllingUs()
{
    return !(gKnownArgs.batchmode || gKnownArgs.automated);
}
