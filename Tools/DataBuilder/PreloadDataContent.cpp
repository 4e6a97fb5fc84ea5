// The preload data of a shared-assets file: every other asset of the file, in file order; no bundles.
#include "Runtime/Misc/PreloadData.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

void BuildPreloadData(const BuiltFile& sharedAssets, PreloadData& preload)
{
    preload.m_Assets.clear();
    preload.m_Dependencies.clear();
    for (const WrittenObject& written : sharedAssets.GetObjects())
        if (written.object != &preload)
            preload.m_Assets.push_back(PPtr<Object>(written.object));
}
