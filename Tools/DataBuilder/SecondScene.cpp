// Level 1's scene, stored in "level0".
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

void BuildSecondScene(BuiltFile& level)
{
    Transform* root = BuildGameObject(level, "Level", nullptr).QueryComponentTransform();
    BuildGameObject(level, "Marker", root, Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 90.0f, 0.0f));
}
