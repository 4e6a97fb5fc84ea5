#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PersistentTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Graphics/Transform.h"

namespace
{
const char* const kBuiltFiles[] = {"mainData", "level0", "sharedassets0.assets"};

// The loader fixture's data folder as the DataBuilder program writes it, named in the persistent manager by the names the
// built files refer to each other by.
class BuiltDataTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }

    void SetUp() override
    {
        const std::string data = m_Folder.Path("Data");
        ASSERT_EQ(0, std::system((std::string(KORVA_DATABUILDER_PROGRAM) + " --loader-fixture --out " + data).c_str()));
        for (const char* name : kBuiltFiles)
        {
            const std::string path = data + "/" + name;
            m_Folder.Adopt(path);
            GetPersistentManager().SetPathRemap(name, path.c_str());
        }
        m_Folder.Adopt(data);
    }

    void TearDown() override
    {
        for (const char* name : kBuiltFiles)
        {
            GetPersistentManager().UnloadStream(name, true);
            GetPersistentManager().SetPathRemap(name, "");
        }
    }

    // Destroys what a load made live: hierarchies from their roots, then the rest.
    static void DestroyLoaded(const std::vector<int>& ids)
    {
        for (int id : ids)
            if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(Object::IDToPointer(id)))
                if (gameObject->QueryComponentTransform() == nullptr ||
                    gameObject->QueryComponentTransform()->GetParent() == nullptr)
                    DestroyObjectHighLevel(gameObject, false);
        for (int id : ids)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    FixtureFolder m_Folder;
};
}

// A built scene loads on a thread in both modes: nothing of it is reachable by instance ID until the main thread
// integrates it, and then its game objects own their transforms.
TEST_F(BuiltDataTest, SceneLoadsOnAThreadInManagersAndPlainMode)
{
    for (bool managers : {true, false})
    {
        SCOPED_TRACE(managers);
        std::vector<int64_t> fileIDs;
        std::vector<int> ids;
        ASSERT_EQ(0, LoadFileOnThread("level0", fileIDs, ids, managers));
        ASSERT_FALSE(ids.empty());
        int gameObjects = 0;
        for (int id : ids)
        {
            EXPECT_EQ(nullptr, Object::IDToPointer(id));
            Object* partial = GetPersistentManager().GetPartiallyLoadedObject(id);
            ASSERT_NE(nullptr, partial);
            gameObjects += partial->GetClassID() == ClassID(GameObject) ? 1 : 0;
            EXPECT_EQ(!managers, partial->IsPersistent());
        }
        EXPECT_GT(gameObjects, 0);

        GetPersistentManager().IntegrateAllThreadedObjects();
        for (int id : ids)
        {
            Object* object = Object::IDToPointer(id);
            ASSERT_NE(nullptr, object);
            if (Korva::GameObject* gameObject = dynamic_cast<Korva::GameObject*>(object))
            {
                ASSERT_NE(nullptr, gameObject->QueryComponentTransform()) << gameObject->GetName();
                EXPECT_EQ(gameObject, &gameObject->QueryComponentTransform()->GetGameObject());
            }
        }
        DestroyLoaded(ids);
        GetPersistentManager().UnloadStream("level0", true);
    }
}
