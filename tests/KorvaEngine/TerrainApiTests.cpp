// The terrain component as scripts see it: a KorvaEngine.Terrain wrapper, which reads as null once the component is
// gone.
#include <gtest/gtest.h>

#include "KorvaEngine/Terrain.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Terrain/Terrain.h"

namespace KE = KorvaEngine;

namespace
{
// Finds a game object by name, gets its terrain component as a script object and follows that
// wrapper through the destruction of the component.
class TerrainApiTest : public ObjectScriptTest
{
};
}

TEST_F(TerrainApiTest, GetComponentGivesAScriptTerrainThatDiesWithTheComponent)
{
    Korva::GameObject& native =
        CreateGameObjectWithHideFlags("Terrain", true, 0, "Transform", "Terrain", nullptr);
    Terrain* terrain = native.QueryComponent<Terrain>();
    ASSERT_NE(terrain, nullptr);
    KE::Ref<KE::GameObject> object = KE::GameObject::Find("Terrain");
    ASSERT_TRUE(object);
    KE::Ref<KE::Terrain> script = object->GetComponent<KE::Terrain>();
    ASSERT_TRUE(script);
    // The exact class is compared here, while the next check accepts a derived one.
    EXPECT_EQ(brannoc_object_get_class(script.Get()), KE::Terrain::s_Class);
    EXPECT_TRUE(KE::IsInstanceOf<KE::Behaviour>(script.Get()));
    EXPECT_EQ(script->GetCachedPtr(), (intptr_t)terrain);

    // Destroys only the component; the game object stays, so it can be asked for the component
    // again below.
    KE::Object::DestroyImmediate(script.Get());
    EXPECT_TRUE(script == nullptr) << "compares equal to null once destroyed";
    EXPECT_TRUE(object->GetComponent<KE::Terrain>() == nullptr);
    // Removes the named object too, so a later Find cannot meet it.
    KE::Object::DestroyImmediate(object.Get());
}
