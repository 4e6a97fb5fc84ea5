/*
 * Keeps the process's argument vector and answers questions about its switches and their values.
 * SetupArgv has to run first: it stores the vector, caches the two switches that
 * IsHumanControllingUs reads, and applies the random seed. Lookups search the stored vector
 * afresh, and before set-up they find nothing.
 */
#include "Runtime/Utilities/Argv.h"

#include <cerrno>
#include <cstdlib>

#include "Runtime/Math/Random.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
int gArgc = 0;
const char** gArgv = nullptr;

struct KnownArgs
{
    // Read once by SetupArgv, so later queries need no search.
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
        // The whole argument must match, so "-name=value" is not found as "name".
        if (gArgv[i] != nullptr && StrICmp(gArgv[i], wanted.c_str()) == 0)
            return i;
    }
    return -1;
}
}

namespace
{
// "-random-seed N": the script random generator starts from N instead of the calendar time, so that runs repeat.
void ApplyRandomSeedSwitch()
{
    if (!HasARGV("random-seed"))
        return;
    const KorvaStr text = GetFirstValueForARGV("random-seed");
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // reject a good seed.
    errno = 0;
    const unsigned long long seed = std::strtoull(text.c_str(), &end, 10);
    // The first-digit test is needed because strtoull itself accepts leading spaces and signs. The
    // end test rejects trailing text such as "12abc".
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != 0 || errno != 0 || seed > 0xFFFFFFFFull)
    {
        ErrorString(("-random-seed takes a whole number from 0 to 4294967295, not \"" + text +
                     "\"; the random numbers keep their calendar-time seed.")
                        .c_str());
        return;
    }
    GetScriptingRand()->SetSeed(static_cast<uint32_t>(seed));
}
}

void SetupArgv(int argc, const char** argv)
{
    // A null vector or a negative count becomes zero arguments, which keeps the loops over gArgc
    // from running.
    gArgc = argv != nullptr && argc > 0 ? argc : 0;
    gArgv = argv;
    // The lookups read gArgc and gArgv, so they must come after both assignments.
    gKnownArgs.batchmode = HasARGV("batchmode");
    gKnownArgs.automated = HasARGV("automated");
    ApplyRandomSeedSwitch();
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
        // A negative number also begins with '-', so it ends the list and is not returned as a
        // value.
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
