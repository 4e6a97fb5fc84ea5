#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameData.h"

#include "BuiltDataTestSupport.h"

using namespace gamecontent;

namespace
{
std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeFolder()
{
    char name[] = "/tmp/korva_game_content_XXXXXX";
    const char* made = mkdtemp(name);
    return made != nullptr ? made : "";
}

Korva::GameObject* FindObject(const BuiltFile& file, const char* name)
{
    for (const WrittenObject& written : file.GetObjects())
        if (written.object->GetClassID() == ClassID(GameObject) && std::strcmp(written.object->GetName(), name) == 0)
            return static_cast<Korva::GameObject*>(written.object);
    return nullptr;
}

template<class T>
std::vector<T*> ObjectsOf(const BuiltFile& file)
{
    std::vector<T*> objects;
    for (const WrittenObject& written : file.GetObjects())
        if (written.object->GetClassID() == T::GetClassIDStatic())
            objects.push_back(static_cast<T*>(written.object));
    return objects;
}

std::vector<Korva::GameObject*> Children(Korva::GameObject& parent)
{
    std::vector<Korva::GameObject*> children;
    Transform* t = parent.QueryComponentTransform();
    for (size_t i = 0; i < t->GetChildrenCount(); ++i)
        children.push_back(&t->GetChildPtr(i)->GetGameObject());
    return children;
}

// The rigidbody that carries a collider: its own or the nearest ancestor's.
Rigidbody* BodyOf(Korva::GameObject& gameObject)
{
    for (Transform* t = gameObject.QueryComponentTransform(); t != nullptr; t = t->GetParent())
        if (Rigidbody* body = t->GetGameObject().QueryComponent<Rigidbody>())
            return body;
    return nullptr;
}

class GameContent : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        s_Builder = new DataBuilder();
        SetCryptoPrefsKeySettings("583917246 5e1a9c07d3b2486f19a0c4e27b");
        s_Built = BuildGame(*s_Builder);
        SetCryptoPrefsKeySettings("");
    }
    static void TearDownTestSuite()
    {
        s_Builder->DestroyObjects();
        delete s_Builder;
        s_Builder = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_Built); }

    const BuiltFile& Play() { return *s_Builder->FindFile("level0"); }
    const BuiltFile& PlayAssets() { return *s_Builder->FindFile("sharedassets1.assets"); }
    const BuiltFile& MainData() { return *s_Builder->FindFile(kMainDataFileName); }

    static DataBuilder* s_Builder;
    static bool s_Built;
};

DataBuilder* GameContent::s_Builder = nullptr;
bool GameContent::s_Built = false;
}

TEST_F(GameContent, ASecondBuildWritesTheSameBytes)
{
    const std::string first = MakeFolder(), second = MakeFolder();
    ASSERT_TRUE(s_Builder->WriteFiles(first));
    // The second build makes its objects under the same instance IDs: the first one goes before.
    TearDownTestSuite();
    SetUpTestSuite();
    ASSERT_TRUE(s_Built);
    ASSERT_TRUE(s_Builder->WriteFiles(second));
    const char* files[] = {"mainData", "level0", "sharedassets0.assets", "sharedassets1.assets",
                           "sharedassets1.assets.resource", "korva default resources", "resources.assets"};
    for (const char* name : files)
    {
        const std::vector<char> a = ReadFile(first + "/" + name), b = ReadFile(second + "/" + name);
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == b) << name;
    }
    builttest::RemoveFolder(first);
    builttest::RemoveFolder(second);
}

TEST_F(GameContent, LevelsAndTags)
{
    const std::vector<BuildSettings*> settings = ObjectsOf<BuildSettings>(MainData());
    ASSERT_EQ(1u, settings.size());
    ASSERT_EQ(2u, settings[0]->levels.size());
    EXPECT_EQ(0, settings[0]->GetLevelIndex(KorvaStr("Init")));
    EXPECT_EQ(1, settings[0]->GetLevelIndex(KorvaStr("Scrandel")));

    const std::vector<TagManager*> tags = ObjectsOf<TagManager>(MainData());
    ASSERT_EQ(1u, tags.size());
    const char* names[] = {"MainCamera", "Player", "GameController", "SoundController", "MoveDownCollider", "Shop",
                           "floorCube", "gem", "gameOverWall"};
    for (const char* name : names)
    {
        const int number = tags[0]->StringToTag(KorvaStr(name));
        EXPECT_GT(number, 0) << name;
        EXPECT_EQ((unsigned)number, TagNumber(name)) << name;
    }

    // Each tagged object of the play scene carries the number its name resolves to.
    const struct
    {
        const char* object;
        const char* tag;
    } tagged[] = {{"Main Camera", "MainCamera"},   {"Ball", "Player"},
                  {"GameController", "GameController"}, {"SoundController", "SoundController"},
                  {"MoveDownCollider", "MoveDownCollider"}};
    for (const auto& entry : tagged)
    {
        Korva::GameObject* object = FindObject(Play(), entry.object);
        ASSERT_NE(nullptr, object) << entry.object;
        EXPECT_EQ(TagNumber(entry.tag), object->GetTag()) << entry.object;
    }
    EXPECT_NE(nullptr, FindObject(Play(), "MainPool"));
    EXPECT_NE(nullptr, FindObject(MainData(), "Init"));
    EXPECT_EQ(TagNumber("Shop"), FindObject(PlayAssets(), "ShopScreen")->GetTag());
}

TEST_F(GameContent, CameraLightAndRenderSettings)
{
    Korva::GameObject* cameraObject = FindObject(Play(), "Main Camera");
    ASSERT_NE(nullptr, cameraObject);
    EXPECT_EQ(Vector3f(-6.0f, 6.0f, -4.0f), cameraObject->QueryComponentTransform()->GetLocalPosition());
    Camera* camera = cameraObject->QueryComponent<Camera>();
    ASSERT_NE(nullptr, camera);
    EXPECT_TRUE(camera->GetOrthographic());
    EXPECT_EQ(5.0f, camera->GetOrthographicSize());
    EXPECT_NE(nullptr, cameraObject->QueryComponent<AudioListener>());

    const std::vector<RenderSettings*> render = ObjectsOf<RenderSettings>(Play());
    ASSERT_EQ(1u, render.size());
    EXPECT_EQ((int)RenderSettings::kAmbientFlat, render[0]->GetAmbientMode());
    EXPECT_FALSE(render[0]->GetUseFog());
    EXPECT_EQ(1u, ObjectsOf<Light>(Play()).size());
}

// Bodies: the ball a kinematic solid box; tiles solid and static; gems and walls static triggers; the slab a trigger
// on a kinematic body.
TEST_F(GameContent, CollidersAndBodies)
{
    Korva::GameObject* ball = FindObject(Play(), "Ball");
    ASSERT_NE(nullptr, ball);
    EXPECT_EQ(kBallStart, ball->QueryComponentTransform()->GetLocalPosition());
    BoxCollider* ballBox = ball->QueryComponent<BoxCollider>();
    ASSERT_NE(nullptr, ballBox);
    EXPECT_FALSE(ballBox->GetIsTrigger());
    EXPECT_EQ(Vector3f(0.2f, 0.2f, 0.2f), ballBox->GetSize());
    ASSERT_NE(nullptr, BodyOf(*ball));
    EXPECT_TRUE(BodyOf(*ball)->GetIsKinematic());
    EXPECT_FALSE(BodyOf(*ball)->GetUseGravity());
    for (const char* child : {"Skin", "rotatingBall", "Shadow"})
        EXPECT_NE(nullptr, FindObject(Play(), child)) << child;

    Korva::GameObject* slab = FindObject(Play(), "MoveDownCollider");
    ASSERT_NE(nullptr, slab);
    ASSERT_NE(nullptr, slab->QueryComponent<BoxCollider>());
    EXPECT_TRUE(slab->QueryComponent<BoxCollider>()->GetIsTrigger());
    ASSERT_NE(nullptr, BodyOf(*slab));
    EXPECT_TRUE(BodyOf(*slab)->GetIsKinematic());

    // Every collider of the prefabs: static; triggers exactly on gems and walls; solid boxes on the floor.
    int walls = 0, floors = 0, gems = 0;
    for (BoxCollider* box : ObjectsOf<BoxCollider>(PlayAssets()))
    {
        Korva::GameObject& owner = box->GetGameObject();
        EXPECT_EQ(nullptr, BodyOf(owner)) << owner.GetName();
        const unsigned tag = owner.GetTag();
        if (tag == TagNumber("gameOverWall"))
        {
            ++walls;
            EXPECT_TRUE(box->GetIsTrigger());
            // At the ball's height.
            EXPECT_FLOAT_EQ(kBallStart.y, owner.QueryComponentTransform()->GetLocalPosition().y);
        }
        else if (tag == TagNumber("floorCube"))
        {
            ++floors;
            EXPECT_FALSE(box->GetIsTrigger()) << owner.GetName();
        }
        else if (tag == TagNumber("gem"))
        {
            ++gems;
            EXPECT_TRUE(box->GetIsTrigger());
            // The gem sits 1.4 above its tile; its box reaches the ball's height.
            const float low = 1.4f + box->GetCenter().y - box->GetSize().y * 0.5f;
            const float high = 1.4f + box->GetCenter().y + box->GetSize().y * 0.5f;
            EXPECT_LT(low, kBallStart.y);
            EXPECT_GT(high, kBallStart.y);
        }
        else
            ADD_FAILURE() << "collider on " << owner.GetName();
    }
    EXPECT_EQ(3, floors);
    EXPECT_EQ(1, gems);
    // Two per tile, and the platform's +x and +z borders but the cell of the first tile.
    EXPECT_EQ(2 * 2 + 2 * kStartPlatformCells - 1, walls);
}

// Each tile has its two wall cells at (1, ·, -1) and (-1, ·, 1); the platform's walls never cover a cell of the
// platform or the first tile.
TEST_F(GameContent, WallCells)
{
    for (const char* name : {"TileX", "TileZ"})
    {
        Korva::GameObject* tile = FindObject(PlayAssets(), name);
        ASSERT_NE(nullptr, tile);
        std::set<std::pair<int, int> > cells;
        for (Korva::GameObject* child : Children(*tile))
            if (child->GetTag() == TagNumber("gameOverWall"))
            {
                const Vector3f p = child->QueryComponentTransform()->GetLocalPosition();
                cells.insert({(int)p.x, (int)p.z});
            }
        EXPECT_EQ((std::set<std::pair<int, int> >{{1, -1}, {-1, 1}}), cells) << name;
    }
    Korva::GameObject* platform = FindObject(PlayAssets(), "StartPlatform");
    ASSERT_NE(nullptr, platform);
    const int half = kStartPlatformCells / 2;
    for (Korva::GameObject* child : Children(*platform))
    {
        if (child->GetTag() != TagNumber("gameOverWall"))
            continue;
        const Vector3f cell = child->QueryComponentTransform()->GetLocalPosition() + kStartPlatformPosition;
        const bool onPlatform = std::abs(cell.x - kStartPlatformPosition.x) <= half &&
                                std::abs(cell.z - kStartPlatformPosition.z) <= half;
        EXPECT_FALSE(onPlatform) << child->GetName();
        EXPECT_FALSE(cell.x == kFirstTilePosition.x && cell.z == kFirstTilePosition.z);
    }
    // The first tile meets the platform's +x edge, and the ball starts on the platform.
    EXPECT_EQ(kStartPlatformPosition.x + half + 1, kFirstTilePosition.x);
    EXPECT_LE(std::abs(kBallStart.x - kStartPlatformPosition.x), half + 0.5f);
    EXPECT_LE(std::abs(kBallStart.z - kStartPlatformPosition.z), half + 0.5f);
}

TEST_F(GameContent, SkinsClipsAndSounds)
{
    int skins = 0;
    for (Sprite* sprite : ObjectsOf<Sprite>(PlayAssets()))
        if (std::strncmp(sprite->GetName(), "Ball", 4) == 0)
            ++skins;
    EXPECT_EQ(24, skins);

    std::set<std::string> clips;
    for (AudioClip* clip : ObjectsOf<AudioClip>(PlayAssets()))
        clips.insert(clip->GetName());
    EXPECT_EQ((std::set<std::string>{"move", "swoosh", "menuClick", "changeColor", "purchase", "equip", "error",
                                     "gemCollect"}),
              clips);
    Korva::GameObject* gemSound = FindObject(Play(), "GemSound");
    ASSERT_NE(nullptr, gemSound);
    ASSERT_NE(nullptr, gemSound->QueryComponent<AudioSource>());
    ASSERT_NE(nullptr, gemSound->QueryComponent<AudioSource>()->GetAudioClip());
    EXPECT_STREQ("gemCollect", gemSound->QueryComponent<AudioSource>()->GetAudioClip()->GetName());
    EXPECT_NE(nullptr, FindObject(Play(), "SoundController")->QueryComponent<AudioSource>());
}

// Every key the game asks for has an English and a German text, listed under the sheets' resource paths.
TEST_F(GameContent, LocalizationSheets)
{
    const char* used[] = {"GAMES_PLAYED", "BEST_SCORE", "INFO_TEXT1", "INFO_TEXT2", "INFO_TEXT3",
                          "INFO_TEXT4",   "SHARE_TEXT1", "SHARE_TEXT2", "TOUCH_TO_START"};
    for (const char* key : used)
    {
        bool found = false;
        for (int i = 0; i < kTextCount; ++i)
            if (std::strcmp(kTexts[i].key, key) == 0)
            {
                found = true;
                EXPECT_GT(std::strlen(kTexts[i].english), 0u) << key;
                EXPECT_GT(std::strlen(kTexts[i].german), 0u) << key;
            }
        EXPECT_TRUE(found) << key;
    }
    const std::vector<ResourceManager*> resources = ObjectsOf<ResourceManager>(MainData());
    ASSERT_EQ(1u, resources.size());
    for (const char* path : {"languages/en_texts", "languages/de_texts", "settings/cryptoplayerprefs"})
    {
        auto range = resources[0]->GetContainer().equal_range(KorvaStr(path));
        ASSERT_NE(range.first, range.second) << path;
    }
    const std::string german = SheetXml(1);
    for (int i = 0; i < kTextCount; ++i)
        EXPECT_NE(std::string::npos, german.find(std::string("\"") + kTexts[i].key + "\"")) << kTexts[i].key;
}
