#include <cstdio>
#include <sstream>
#include <string>

#include "PlatformDependent/iPhonePlayer/KorvaEngineInterface.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
const char kPlaceholderHeader[] = "placeholder mainData";

// A serialized main data file holds every global manager whose class exists, in slot order; until the persistent
// manager reads it, they are made with their defaults.
void EnterGlobalManagerDefaults()
{
    // The manager classes are known once the engine's classes are registered (the player's start does it once).
    InitializeEngineNoGraphics();
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
    {
        const int classID = GetManagerContext().m_ManagerClassIDs[slot];
        const Object::RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
        if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract)
            continue;
        GetPersistentManager().AddFileObject(kMainData, slot + 1, classID);
    }
}
}

void PrepareDataFolder(const KorvaStr& dataFolder)
{
    KorvaStr text;
    if (!ReadStringFromFile(text, AppendPathName(dataFolder, kMainData)))
        return;
    std::istringstream lines(std::string(text.c_str(), text.size()));
    std::string line;
    if (!std::getline(lines, line) || line != kPlaceholderHeader)
    {
        EnterGlobalManagerDefaults();
        return;
    }
    while (std::getline(lines, line))
    {
        long long fileID = 0;
        int classID = 0;
        if (std::sscanf(line.c_str(), "%lld %d", &fileID, &classID) == 2)
            GetPersistentManager().AddFileObject(kMainData, fileID, classID);
    }
}
