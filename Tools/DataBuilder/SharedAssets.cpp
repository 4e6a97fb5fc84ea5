// "sharedassets0.assets": the assets level 0 needs. Local identifier 1 stays free for the file's preload data.
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

void BuildFirstSharedAssets(BuiltFile& sharedAssets)
{
    // No asset classes exist yet.
}
