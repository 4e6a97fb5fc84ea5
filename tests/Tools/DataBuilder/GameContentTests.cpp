#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "KorvaEngine/OwnedRecords.h"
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
#include "Runtime/Math/Random.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "Game/Menus/Shop.h"
#include "Game/Play/GameController.h"
#include "Game/Play/SphereMovement.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Brannoc/DizeVevozidez.h"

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
        StartBuilderScriptRuntime();
        s_Builder = new DataBuilder();
        SetCryptoPrefsKeySettings("583917246 5e1a9c07d3b2486f19a0c4e27b");
        s_Built = BuildGame(*s_Builder);
        SetCryptoPrefsKeySettings("");
    }
    static void TearDownTestSuite()
    {
        s_Builder->DestroyObjects();
        // The built-in skin's style records, as the builder's program releases them.
        KorvaEngine::ReleaseOwnedRecords();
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
    // Two per tile, and the platform's +x and +z borders but the first tile's cell and its wall's.
    EXPECT_EQ(2 * 2 + 2 * kStartPlatformCells - 2, walls);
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
    EXPECT_EQ(kSkinCount, skins);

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

namespace
{
struct Box
{
    Vector3f min, max;
};

bool Overlap(const Box& a, const Box& b)
{
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y && a.min.z < b.max.z &&
           b.min.z < a.max.z;
}

// The world boxes of the "gameOverWall" children of a prefab placed at the position.
void AddWalls(Korva::GameObject& prefab, const Vector3f& position, std::vector<Box>& walls)
{
    for (Korva::GameObject* child : Children(prefab))
    {
        BoxCollider* box = child->QueryComponent<BoxCollider>();
        if (child->GetTag() != TagNumber("gameOverWall") || box == nullptr)
            continue;
        const Vector3f centre = position + child->QueryComponentTransform()->GetLocalPosition() + box->GetCenter();
        walls.push_back({centre - box->GetSize() * 0.5f, centre + box->GetSize() * 0.5f});
    }
}

// A floor as the controller lays it out: the platform, the first tile, then 43 steps of the bounded walk.
struct Floor
{
    std::vector<Vector3f> tiles; // [0] the platform
    std::vector<int> steps;      // per tile: 0 +x, 1 +z ([0], [1]: 0)
};

Floor MakeFloor(unsigned seed)
{
    Floor floor;
    floor.tiles = {kStartPlatformPosition, kFirstTilePosition};
    floor.steps = {0, 0};
    // The script random's draws of the controller: a direction, then the gem's draw, per tile.
    Rand random(seed);
    int counter = 0;
    for (int i = 0; i < 43; ++i)
    {
        const int r = (int)(random.Get() % 2u);
        random.Get();
        const bool alongX = (r == 0 && counter < 3) || (r == 1 && counter <= -5);
        counter += alongX ? 1 : -1;
        floor.tiles.push_back(floor.tiles.back() + (alongX ? Vector3f(1, 0, 0) : Vector3f(0, 0, 1)));
        floor.steps.push_back(alongX ? 0 : 1);
    }
    return floor;
}

bool OnPath(const Floor& floor, float x, float z)
{
    const float half = kStartPlatformCells * 0.5f;
    if (std::abs(x - kStartPlatformPosition.x) <= half && std::abs(z - kStartPlatformPosition.z) <= half)
        return true;
    for (size_t i = 1; i < floor.tiles.size(); ++i)
        if (std::abs(x - floor.tiles[i].x) <= 0.5f && std::abs(z - floor.tiles[i].z) <= 0.5f)
            return true;
    return false;
}

// Where a ball moving through the floor (in the floor's frame, along the tiles' grid) first leaves the path and
// first touches a wall, as distances travelled.
struct PathRun
{
    float left = -1.0f;
    float touched = -1.0f;
};
}

// The walls of the built prefabs over seeded floors: a ball steered along the path (turning at the centre of each
// tile before a change of direction) touches none; one that stops turning at any of the first 20 tiles touches a
// wall within 0.2 units after its centre leaves the path.
TEST_F(GameContent, WallsCatchABallThatLeavesThePath)
{
    Korva::GameObject* platform = FindObject(PlayAssets(), "StartPlatform");
    Korva::GameObject* tiles[2] = {FindObject(PlayAssets(), "TileX"), FindObject(PlayAssets(), "TileZ")};
    Korva::GameObject* ballObject = FindObject(Play(), "Ball");
    ASSERT_TRUE(platform != nullptr && tiles[0] != nullptr && tiles[1] != nullptr && ballObject != nullptr);
    const Vector3f ballHalf = ballObject->QueryComponent<BoxCollider>()->GetSize() * 0.5f;
    const float step = 0.005f;

    for (unsigned seed = 1; seed <= 25; ++seed)
    {
        const Floor floor = MakeFloor(seed);
        std::vector<Box> walls;
        AddWalls(*platform, floor.tiles[0], walls);
        for (size_t i = 1; i < floor.tiles.size(); ++i)
            AddWalls(*tiles[floor.steps[i]], floor.tiles[i], walls);

        // Turn points: on the platform the ball turns to +z halfway to the first tile's column and back to +x on
        // its row; then at the centre of every tile after which the path changes direction.
        std::vector<std::pair<Vector3f, int> > turns = {{Vector3f(kFirstTilePosition.x - 1.5f, 0, kBallStart.z), 1},
                                                        {Vector3f(kFirstTilePosition.x - 1.5f, 0, kFirstTilePosition.z), 0}};
        std::vector<size_t> turnOfTile(floor.tiles.size(), 0);
        for (size_t i = 1; i + 1 < floor.tiles.size(); ++i)
        {
            turnOfTile[i] = turns.size();
            if (floor.steps[i + 1] != floor.steps[i])
                turns.push_back({floor.tiles[i], floor.steps[i + 1]});
        }

        auto run = [&](size_t turnLimit, float distance) {
            PathRun result;
            Vector3f p(kBallStart.x, kBallStart.y, kBallStart.z);
            int dir = 0;
            size_t next = 0;
            for (float travelled = 0.0f; travelled < distance; travelled += step)
            {
                if (next < turnLimit && next < turns.size() &&
                    std::abs(p.x - turns[next].first.x) + std::abs(p.z - turns[next].first.z) < step * 0.5f)
                    dir = turns[next++].second;
                p += dir == 0 ? Vector3f(step, 0, 0) : Vector3f(0, 0, step);
                if (result.left < 0.0f && !OnPath(floor, p.x, p.z))
                    result.left = travelled;
                const Box ball = {p - ballHalf, p + ballHalf};
                for (const Box& wall : walls)
                    if (result.touched < 0.0f && Overlap(ball, wall))
                        result.touched = travelled;
                if (result.touched >= 0.0f)
                    break;
            }
            return result;
        };

        // Steered to the centre of tile 40.
        const Vector3f end = floor.tiles[40];
        const float length = (end.x - kBallStart.x) + (end.z - kBallStart.z);
        const PathRun steered = run(turns.size(), length);
        EXPECT_LT(steered.left, 0.0f) << "seed " << seed;
        EXPECT_LT(steered.touched, 0.0f) << "seed " << seed << " at " << steered.touched;

        for (size_t tile = 0; tile < 20; ++tile)
        {
            const PathRun straight = run(turnOfTile[tile], length + 20.0f);
            ASSERT_GE(straight.left, 0.0f) << "seed " << seed << " tile " << tile;
            ASSERT_GE(straight.touched, 0.0f) << "seed " << seed << " tile " << tile;
            EXPECT_GE(straight.touched - straight.left, -step) << "seed " << seed << " tile " << tile;
            EXPECT_LE(straight.touched - straight.left, 0.2f) << "seed " << seed << " tile " << tile;
        }
    }
}

namespace
{
// Fields filled at run time (found by tag or through the own object, or the run's state), by class.
const std::set<std::string> kRunTimeFields = {
    "GameController.playerSphere", "GameController.moveDownCollider", "GameController.soundC",
    "GameController.adController", "SphereMovement.gameC", "SphereMovement.soundC", "AdScript.gameC",
    "MoveDownCollider.gameC", "ShopScript.items", "ShopScript.itemStatus", "ShopScript.gameC", "ShopScript.soundC",
    "ShopItem.shopC", "TapButton.targetTags",
};

// The script components of a built file.
std::vector<DizeVevozidez*> ScriptsOf(const BuiltFile& file)
{
    return ObjectsOf<DizeVevozidez>(file);
}

DizeVevozidez* ScriptOn(const BuiltFile& file, const char* object, const char* className)
{
    for (DizeVevozidez* script : ScriptsOf(file))
        if (script->GetGameObjectPtr() != nullptr && std::strcmp(script->GetGameObject().GetName(), object) == 0 &&
            std::strcmp(brannoc_class_get_name(brannoc_object_get_class(script->GetInstance())), className) == 0)
            return script;
    return nullptr;
}
}

// Every reference field of every script component holds a value, but those the scripts fill at run time.
TEST_F(GameContent, EverySettingIsSet)
{
    size_t checked = 0;
    for (const BuiltFile* file : {&MainData(), &Play(), &PlayAssets()})
        for (DizeVevozidez* script : ScriptsOf(*file))
        {
            BrannocObject* instance = script->GetInstance();
            ASSERT_NE(nullptr, instance);
            const std::string className = brannoc_class_get_name(brannoc_object_get_class(instance));
            ASSERT_TRUE(script->GetGameObjectPtr() != nullptr || className == "LocalizationSettings") << className;
            for (BrannocClass* klass = brannoc_object_get_class(instance); klass != nullptr;
                 klass = brannoc_class_get_parent(klass))
            {
                if (std::strcmp(brannoc_class_get_namespace(klass), "KorvaEngine") == 0)
                    break;
                void* iterator = nullptr;
                while (BrannocClassField* field = brannoc_class_get_fields(klass, &iterator))
                {
                    const int type = brannoc_type_get_type(brannoc_field_get_type(field));
                    if (type != BRANNOC_TYPE_CLASS && type != BRANNOC_TYPE_SZARRAY && type != BRANNOC_TYPE_STRING &&
                        type != BRANNOC_TYPE_GENERICINST)
                        continue;
                    const std::string name = className + "." + brannoc_field_get_name(field);
                    if (kRunTimeFields.count(name) != 0)
                        continue;
                    void* value = *reinterpret_cast<void**>(reinterpret_cast<char*>(instance) +
                                                            brannoc_field_get_offset(field));
                    EXPECT_NE(nullptr, value) << name;
                    ++checked;
                }
            }
        }
    EXPECT_GT(checked, 60u);
}

// The palettes and skins the scripts index: the floor palette needs at least three colours (index 0 and two to
// change between), the tints four, the shop's backgrounds three; the ball and the shop show the same skins.
TEST_F(GameContent, PalettesAndSkins)
{
    DizeVevozidez* controller = ScriptOn(Play(), "GameController", "GameController");
    DizeVevozidez* ball = ScriptOn(Play(), "Ball", "SphereMovement");
    DizeVevozidez* shop = ScriptOn(PlayAssets(), "ShopScreen", "ShopScript");
    DizeVevozidez* item = ScriptOn(PlayAssets(), "ShopItem", "ShopItem");
    ASSERT_TRUE(controller != nullptr && ball != nullptr && shop != nullptr && item != nullptr);
    Game::GameController& c = *reinterpret_cast<Game::GameController*>(controller->GetInstance());
    EXPECT_GE(brannoc_array_length(c.cubeColors), 3u);
    EXPECT_EQ(4u, brannoc_array_length(c.highScoreColors));
    EXPECT_EQ(3u, brannoc_array_length(reinterpret_cast<Game::ShopItem*>(item->GetInstance())->bgSpriteColors));

    BrannocArray* ballSprites = reinterpret_cast<Game::SphereMovement*>(ball->GetInstance())->ballSprites;
    BrannocArray* shopSprites = reinterpret_cast<Game::ShopScript*>(shop->GetInstance())->sphereSprites;
    ASSERT_EQ((uintptr_t)kSkinCount, brannoc_array_length(ballSprites));
    ASSERT_EQ(brannoc_array_length(ballSprites), brannoc_array_length(shopSprites));
    for (uintptr_t i = 0; i < brannoc_array_length(ballSprites); ++i)
    {
        BrannocObject* a = *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(ballSprites, sizeof(void*), i));
        BrannocObject* b = *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(shopSprites, sizeof(void*), i));
        EXPECT_EQ(a, b) << i;
    }
    // Each scene's script components carry their classes: the boot scene's one, the pool named as the game asks.
    EXPECT_NE(nullptr, ScriptOn(MainData(), "Init", "Init"));
    DizeVevozidez* pool = ScriptOn(Play(), "MainPool", "SpawnPool");
    ASSERT_NE(nullptr, pool);
}
