// The global managers of "mainData": every global slot of the manager context whose class exists here, in slot
// order, with its defaults. A manager class joins as soon as it is registered; one that needs other settings
// than its defaults gets a line in kManagerSettings.
#include "Game/GameAssembly.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
void SetUpBuildSettings(Object& object)
{
    BuildSettings& settings = static_cast<BuildSettings&>(object);
    settings.levels.assign(kGameLevels, kGameLevels + kGameLevelCount);
    settings.m_Version = kSerializedFileEngineVersion;
}

// The stored lists carry the built-in tags, layers and sorting layer, as a read manager has them.
void SetUpTagManager(Object& object)
{
    static_cast<TagManager&>(object).RegisterDefaultTagsAndLayerMasks();
}

void SetUpBrannocManager(Object& object)
{
    auto& names = static_cast<BrannocManager&>(object).GetAssemblyNames();
    names.assign(1, KorvaStr("KorvaEngine.dll"));
    names.push_back(KorvaStr(kGameAssemblyName));
}

struct ManagerSettings
{
    int classID;
    void (*setUp)(Object& manager);
};

const ManagerSettings kManagerSettings[] = {
    {ClassID(BuildSettings), &SetUpBuildSettings},
    {ClassID(TagManager), &SetUpTagManager},
    {ClassID(BrannocManager), &SetUpBrannocManager},
};
}

void BuildGlobalManagers(BuiltFile& mainData)
{
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
    {
        const int classID = Object::StringToClassID(ManagerContext::GetSlotClassName(slot));
        const Object::RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
        if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract)
            continue;
        Object* manager = mainData.Produce(classID);
        if (manager == nullptr)
            continue;
        for (const ManagerSettings& settings : kManagerSettings)
            if (settings.classID == classID)
                settings.setUp(*manager);
    }
}
