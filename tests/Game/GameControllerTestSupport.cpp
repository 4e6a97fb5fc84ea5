/*
 * Builds and drives a complete small game scene for tests of the game controller. The suite set-up
 * registers classes and tags once, SetUp makes the engine managers, sounds, texts and preferences
 * that the scene leans on, and a test then calls BuildScene and moves time with Step or
 * PhysicsStep. Afterwards it reads the results through the saved integers, the service journal and
 * the sounds. Managers are reached through global pointers, so SetUp and TearDown must run in
 * matching, opposite order, and the two step methods share one clock.
 */
#include "GameControllerTestSupport.h"

#include <cstdlib>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/GameAssembly.h"
#include "Game/Kits/Pool.h"
#include "Game/Localization/Language.h"
#include "Game/Play/Effects.h"
#include "Game/Play/FloorTiles.h"
#include "Game/Play/MoveDownCollider.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/SphereMovement.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Transform.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/Services/Services.h"
#include "PlatformDependent/CommonWebPlugin/WebScripting.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Platform/AudioKit/fmod.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "ScriptFrameSupport.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "fakes/RecordingGfxDevice.h"

namespace KE = KorvaEngine;
using KE::Ref;

// Writes the tag field directly, and nothing else learns of the change from that. NewObject
// therefore calls UpdateActiveGONode after it.
struct GameObjectTestAccess
{
    static void SetTag(Korva::GameObject& gameObject, uint16_t tag) { gameObject.m_Tag = tag; }
};

namespace
{
// Shared by Step and PhysicsStep and not set back by SetUp or TearDown, so time runs on from one
// test to the next.
double gClock = 0.0;

// The name must match the one BuildScene looks up, and the _Color property is what the floor
// material's colour is kept in.
const char kTintShader[] = R"(Shader "Test/Floor" {
Properties {
    _Color ("Color", Color) = (1, 1, 1, 1)
}
SubShader {
    Pass { }
}
})";

const char kSheet[] = "<texts>\n"
                      "  <entry key=\"GAMES_PLAYED\">Games played</entry>\n"
                      "  <entry key=\"BEST_SCORE\">Best score</entry>\n"
                      "  <entry key=\"INFO_TEXT1\">Tap to turn</entry>\n"
                      "  <entry key=\"INFO_TEXT2\">Collect gems</entry>\n"
                      "  <entry key=\"INFO_TEXT3\">Made by us</entry>\n"
                      "  <entry key=\"INFO_TEXT4\">Thanks</entry>\n"
                      "  <entry key=\"SHARE_TEXT1\">I scored</entry>\n"
                      "  <entry key=\"SHARE_TEXT2\">points in</entry>\n"
                      "</texts>\n";

// NewObject finds tags by these names, so a tag that a scene object asks for has to be known to
// the tag manager first. The ids need only be distinct.
const struct
{
    unsigned id;
    const char* name;
} kTags[] = {{20100, "GameController"}, {20101, "Player"},    {20102, "SoundController"},
             {20103, "MoveDownCollider"}, {20104, "floorCube"}, {20105, "gem"}, {20106, "gameOverWall"}, {20107, "Shop"}};

bool KeySettings(std::string& text)
{
    text = "12345\n0102030405060708090a0b0c0d\n";
    return true;
}

// Stores references, one pointer for each element, so T must derive from BrannocObject and klass
// must be its class; nothing here compares the two.
template<class T>
BrannocArray* ArrayOf(BrannocClass* klass, const std::vector<T*>& items)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), klass, items.size());
    for (size_t i = 0; i < items.size(); ++i)
        *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, sizeof(BrannocObject*), i)) = items[i];
    return array;
}

// Vector3 is a value type, so the elements lie in the array itself and the step is the size of the
// struct and not of a pointer. Colors works the same way.
BrannocArray* Vectors(const std::vector<KE::Vector3>& vectors)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::Vector3::s_Class, vectors.size());
    for (size_t i = 0; i < vectors.size(); ++i)
        *reinterpret_cast<KE::Vector3*>(ScriptArrayElementAddress(array, sizeof(KE::Vector3), i)) = vectors[i];
    return array;
}

BrannocArray* Colors(const std::vector<KE::Color>& colors)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::Color::s_Class, colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
        *reinterpret_cast<KE::Color*>(ScriptArrayElementAddress(array, sizeof(KE::Color), i)) = colors[i];
    return array;
}
}


// Defined here, where RecordingGfxDevice and ClipWriter are complete types, as a unique_ptr needs
// in order to delete what it holds.
GameControllerTest::GameControllerTest() = default;
GameControllerTest::~GameControllerTest() = default;

namespace
{
// The collector scans the stack conservatively: clear what dead frames left there first.
__attribute__((noinline)) void ScrubStack()
{
    // The writes go through volatile so that they are not dropped as dead stores, and noinline
    // gives the function a frame of its own, laid over the stack space that earlier calls have
    // left.
    volatile char area[64 * 1024];
    for (size_t i = 0; i < sizeof(area); ++i)
        area[i] = 0;
}
}

void GameControllerTest::CollectGarbage()
{
    ScrubStack();
    // A finalizer can let go of the last reference to another object, which only a later
    // collection can find; three rounds let such chains run out.
    for (int i = 0; i < 3; ++i)
    {
        brannoc_gc_collect(brannoc_gc_max_generation());
        brannoc_gc_invoke_finalizers();
    }
}

void GameControllerTest::SetUpTestSuite()
{
    // The controller sets the player loop's frame-rate target: the program links it.
    volatile auto setTargetFrameRate = &SetTargetFrameRate;
    (void)setTargetFrameRate;
    ObjectScriptTest::SetUpTestSuite();
    // The initializer of a static runs once in a process, however many suites share this fixture,
    // so the classes and tags are not registered twice.
    static const bool once = [] {
        // Chosen before SetUp makes the first AudioManager, so that each one comes up with this
        // output.
        FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_MANUAL);
        RegisterGameAssembly();
        Vireshold::InitVireshold();
        for (const auto& tag : kTags)
            GetTagManager()->RegisterTag(tag.id, KorvaStr(tag.name));
        // Made only if there is none yet, and kept for the life of the process. SetUp fills its
        // container and TearDown empties it again.
        if (GetResourceManagerPtr() == nullptr)
            SetManagerPtrInContext(ManagerContext::kResourceManager,
                                   Object::Produce(ClassID(ResourceManager), 0, kMemBaseObject, kCreateObjectDefault));
        return true;
    }();
    (void)once;
}

void GameControllerTest::SetUp()
{
    ObjectScriptTest::SetUp();
    char folder[] = "/tmp/korva_game_controller_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_Folder = folder;
    // The path is changed before DeleteAll, so the clearing hits the test's own folder and not the
    // store used until now.
    NSUserDefaults::setStandardStorePath(m_Folder + "/UserDefaults.json");
    ::PlayerPrefs::DeleteAll();
    Game::CryptoPlayerPrefs::SetKeySettingsSourceForTests(&KeySettings);
    Game::CryptoPlayerPrefs::ResetForTests();
    Services::ResetServices();
    Game::Language::ResetStaticState();

    m_Device = std::make_unique<RecordingGfxDevice>();
    m_Device->SetTextureCombinersValid(true);
    // The global gets a bare pointer while m_Device keeps ownership. TearDown must therefore clear
    // the global before it resets m_Device.
    SetGfxDevice(m_Device.get());
    // The floor's shader, found by name through the script mapper.
    m_Mapper = static_cast<ScriptMapper*>(
        Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
    m_Shader = static_cast<::Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    m_Shader->SetScript(KorvaStr(kTintShader));
    // Added after SetScript, since the shader's name comes from the script text and the mapper is
    // later asked for it by name.
    m_Mapper->AddShader(m_Shader);
    InitScreenManager();
    m_Physics = static_cast<PhysicsManager*>(
        Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, m_Physics);
    for (int i = 0; i < 6; ++i)
        m_Sprites.push_back(CreateObjectFromCode<::Sprite>());
    m_Audio = static_cast<AudioManager*>(
        Object::Produce(ClassID(AudioManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kAudioManager, m_Audio);
    m_Audio->CheckConsistency();
    m_Audio->AwakeFromLoad(kDidLoadFromDisk);
    m_ClipWriter = std::make_unique<ClipWriter>(m_Folder + "/clips.resource");
    // The order matters: BuildScene takes clips 0 to 6 by index for the sound controller and 7 for
    // the gem source, and the names here are what TakeSounds returns.
    const char* sounds[] = {"move", "swoosh", "menuClick", "changeColor", "purchase", "equip", "error", "gemCollect"};
    for (int i = 0; i < 8; ++i)
    {
        // The fifth value climbs from 300 to 650 in steps of 50, so no two clips are generated
        // from the same values.
        const GeneratedSound tone = {sounds[i], 1, 48000, 24000, 300.0f + 50.0f * i, 0.5f};
        ::AudioClip* clip =
            static_cast<::AudioClip*>(Object::Produce(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(m_ClipWriter->Describe(*clip, tone.name, tone.channels, tone.frequency, GenerateSoundSamples(tone)));
        m_Clips.emplace_back(clip, sounds[i]);
    }
    // Describe only prepares a clip and its samples; the resource file is written here in one go.
    // The clips are woken after that, when the data they refer to exists.
    ASSERT_TRUE(m_ClipWriter->Write(m_ClipWriter->GetResourceName()));
    for (const auto& clip : m_Clips)
        clip.first->AwakeFromLoad(kDidLoadFromDisk);

    ::TextAsset* sheet =
        static_cast<::TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    // The size is passed with the array's closing zero byte taken off, so the asset's text ends
    // with the last line of the sheet.
    sheet->SetScriptDontDirty(KorvaStr(kSheet, sizeof(kSheet) - 1));
    m_Assets.push_back(sheet);
    // Entered by hand under a resource path, so the sheet can be loaded by path with no built data
    // behind it. The container holds no ownership: TearDown destroys the sheet through m_Assets.
    GetResourceManager().GetContainer().insert({KorvaStr("languages/en_texts"), PPtr<Object>(sheet)});
    Ref<Game::LocalizationSettings> settings = KE::ScriptableObject::CreateInstance<Game::LocalizationSettings>();
    ASSERT_TRUE(settings);
    BrannocArray* titles = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, 1);
    *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(titles, sizeof(BrannocString*), 0)) =
        brannoc::NewString("Texts");
    settings->sheetTitles = titles;
    settings->useSystemLanguagePerDefault = 0;
    // Keeps the script object referenced for the whole test and lets TearDown destroy it; the
    // container entry below points at its native side.
    m_Settings = settings;
    GetResourceManager().GetContainer().insert(
        {KorvaStr("languages/localizationsettings"), PPtr<Object>(reinterpret_cast<Object*>(settings->GetCachedPtr()))});
}

// Takes apart what SetUp and BuildScene made, users before the things they use: waiting
// coroutines, then the scene objects, then clips, sprites and managers, and the device near the
// end. Moving a manager up would leave live components pointing at a destroyed one.
void GameControllerTest::TearDown()
{
    // Coroutines still waiting hold their frames through the delayed calls; clearing them releases both.
    GetDelayedCallManager().ClearAll();
    Game::Language::ResetStaticState();
    // Emptied before the assets are destroyed, so no path leads to a dead object in between.
    GetResourceManager().GetContainer().clear();
    for (::TextAsset* asset : m_Assets)
        DestroySingleObject(asset);
    m_Assets.clear();
    // A test can end before the settings exist, when an assertion in SetUp fails, and m_Material
    // is empty unless BuildScene ran; hence both checks.
    if (m_Settings)
        KE::Object::DestroyImmediate(m_Settings.Get(), true);
    if (m_Material)
        KE::Object::DestroyImmediate(m_Material.Get(), true);
    ObjectScriptTest::TearDown();
    // The records of coroutines cleared above go when the collector finalizes the script handles.
    CollectGarbage();
    // Waits until the scene is gone and the collector has run, because the audio sources in the
    // scene refer to these clips.
    for (const auto& clip : m_Clips)
        DestroySingleObject(clip.first);
    m_Clips.clear();
    m_ClipWriter.reset();
    // One more update lets the audio system deal with channels that ended with their sources
    // before it is shut down. There may be no system at all, so the pointer is checked.
    if (m_Audio->GetFMODSystem() != nullptr)
        m_Audio->GetFMODSystem()->update();
    m_Audio->MainThreadCleanup();
    // The global pointer is cleared before the object is destroyed, here as for the physics
    // manager and the script mapper, so that no lookup in between returns a destroyed manager.
    SetManagerPtrInContext(ManagerContext::kAudioManager, nullptr);
    DestroySingleObject(m_Audio);
    m_Audio = nullptr;
    for (::Sprite* sprite : m_Sprites)
        DestroySingleObject(sprite);
    m_Sprites.clear();
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
    DestroySingleObject(m_Physics);
    m_Physics = nullptr;
    SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
    DestroySingleObject(m_Shader);
    DestroySingleObject(m_Mapper);
    m_Shader = nullptr;
    m_Mapper = nullptr;
    ReleaseScreenManager();
    SetGfxDevice(nullptr);
    m_Device.reset();
    Services::ResetServices();
    Game::CryptoPlayerPrefs::ResetForTests();
    Game::CryptoPlayerPrefs::SetKeySettingsSourceForTests(nullptr);
    ::PlayerPrefs::DeleteAll();
    NSUserDefaults::setStandardStorePath("");
    const std::string command = "rm -rf '" + m_Folder + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
}

// With a tag name it looks up the number, writes it into the native object behind the script
// wrapper and has the object's place among the active ones refreshed, so that searches by tag can
// find it.
Ref<KE::GameObject> GameControllerTest::NewObject(const char* name, const char* tag)
{
    Ref<KE::GameObject> go = KE::GameObject::New(name);
    if (tag != nullptr)
    {
        Korva::GameObject* native = reinterpret_cast<Korva::GameObject*>(go->m_CachedPtr);
        GameObjectTestAccess::SetTag(*native, static_cast<uint16_t>(GetTagManager()->StringToTag(KorvaStr(tag))));
        native->UpdateActiveGONode();
    }
    return go;
}

// A prefab here is an ordinary scene object, switched off before BuildScene adds components to it.
// It serves as the template from which the game makes its copies.
Ref<KE::GameObject> GameControllerTest::NewPrefab(const char* name, const char* tag)
{
    Ref<KE::GameObject> go = NewObject(name, tag);
    go->SetActive(false);
    return go;
}

Ref<KE::TextMesh> GameControllerTest::NewText(const char* name)
{
    return NewObject(name)->AddComponent<KE::TextMesh>();
}

// Needs SetUp to have run, and a paletteSize from 0 to 5, because the colours are taken from a
// table of five. It may be called again in one test; the members then refer to the newer scene. It
// steps no frame itself, so the first Step finds the whole scene wired.
void GameControllerTest::BuildScene(int screenWidth, int screenHeight, int paletteSize)
{
    GetScreenManager().SetScreen(screenWidth, screenHeight, 60);
    // The window rectangle is set to the same size as the screen, so that positions in pixels mean
    // the same to both.
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, (float)screenWidth, (float)screenHeight));
    Ref<KE::GameObject> cameraObject = NewObject("Main Camera", "MainCamera");
    m_Camera = cameraObject->AddComponent<KE::Camera>();
    m_Camera->set_orthographicSize(5.0f);

    Ref<KE::GameObject> poolObject = NewObject("Pool");
    m_Pool = poolObject->AddComponent<Game::SpawnPool>();
    // The pool's name is a plain string that the code using the pool must match, so it has to stay
    // as it is here.
    m_Pool->poolName = brannoc::NewString("MainPool");

    m_StartPrefab = NewPrefab("Start", "floorCube");
    m_TileX = NewPrefab("TileX", "floorCube");
    m_TileZ = NewPrefab("TileZ", "floorCube");
    for (const Ref<KE::GameObject>& prefab : {m_StartPrefab, m_TileX, m_TileZ})
    {
        prefab->AddComponent<KE::BoxCollider>();
        prefab->AddComponent<Game::CubeDespawn>();
    }
    m_GemPrefab = NewPrefab("Gem", "gem");
    m_GemPrefab->AddComponent<KE::BoxCollider>();
    m_EffectPrefab = NewPrefab("GemEffect");
    m_EffectPrefab->AddComponent<Game::DestroyParticle>()->waitTime = 0.5f;
    m_TextPrefab = NewPrefab("PlusFive");
    Ref<Game::PlusFive> plus = m_TextPrefab->AddComponent<Game::PlusFive>();
    plus->textM = m_TextPrefab->AddComponent<KE::TextMesh>().Get();
    plus->newC = KE::Color(1.0f, 0.9f, 0.2f, 0.0f);

    m_Ball = NewObject("Ball", "Player");
    // Off until its scripts have their fields, then switched on at the end, so that they come to
    // life with directions, sprites and linked objects in place. The two sound objects below are
    // built the same way.
    m_Ball->SetActive(false);
    m_Ball->transform()->set_position(KE::Vector3(0.0f, 1.22f, 2.5f));
    m_Ball->AddComponent<KE::BoxCollider>();
    Ref<KE::Rigidbody> body = m_Ball->AddComponent<KE::Rigidbody>();
    // Kinematic and without gravity, the body is moved by script alone; the physics step neither
    // drops the ball nor pushes it.
    body->set_isKinematic(true);
    body->set_useGravity(false);
    m_Shadow = NewObject("Shadow");
    m_RotatingBall = NewObject("RotatingBall");
    m_Skin = NewObject("Skin")->AddComponent<KE::SpriteRenderer>();
    Ref<KE::GameObject> visual = NewObject("Visual");
    visual->transform()->SetParent(m_Ball->transform(), false);
    Ref<Game::RotateBall> spin = visual->AddComponent<Game::RotateBall>();
    spin->vectors = Vectors({KE::Vector3(0, 0, -360), KE::Vector3(360, 0, 0)});
    Ref<Game::SphereMovement> ball = m_Ball->AddComponent<Game::SphereMovement>();
    ball->directions = Vectors({KE::Vector3(0, 0, 1), KE::Vector3(1, 0, 0)});
    ball->shadow = m_Shadow.Get();
    ball->gemParticles = m_EffectPrefab.Get();
    ball->plusFive = m_TextPrefab.Get();
    ball->rotateScript = spin.Get();
    ball->thisSprite = m_Skin.Get();
    std::vector<KE::Sprite*> skins;
    // The script array needs the script-side wrappers, not the native sprites that SetUp made.
    for (::Sprite* sprite : m_Sprites)
        skins.push_back(reinterpret_cast<KE::Sprite*>(Scripting::ScriptingWrapperFor(sprite)));
    ball->ballSprites = ArrayOf(KE::Sprite::s_Class, skins);
    ball->rotatingBall = m_RotatingBall.Get();
    m_Ball->SetActive(true);
    {
        auto script = [](::AudioClip* clip) { return reinterpret_cast<KE::AudioClip*>(Scripting::ScriptingWrapperFor(clip)); };
        Ref<KE::GameObject> gemSound = NewObject("GemSound");
        gemSound->SetActive(false);
        m_GemSource = gemSound->AddComponent<KE::AudioSource>();
        m_GemSource->set_playOnAwake(false);
        // The gem sound has a source of its own and does not go through the one-shots of the sound
        // controller's source. That is why TakeSounds asks GemSourcePlaying separately.
        m_GemSource->set_clip(Ref<KE::AudioClip>(script(m_Clips[7].first)));
        gemSound->SetActive(true);
        Ref<KE::GameObject> sound = NewObject("Sound", "SoundController");
        sound->SetActive(false);
        m_SoundSource = sound->AddComponent<KE::AudioSource>();
        m_SoundSource->set_playOnAwake(false);
        Ref<Game::SoundController> player = sound->AddComponent<Game::SoundController>();
        player->moveSound = script(m_Clips[0].first);
        player->swooshSound = script(m_Clips[1].first);
        player->menuClick = script(m_Clips[2].first);
        player->changeColor = script(m_Clips[3].first);
        player->subSoundC = gemSound.Get();
        player->purchaseSound = script(m_Clips[4].first);
        player->equipSound = script(m_Clips[5].first);
        player->errorSound = script(m_Clips[6].first);
        sound->SetActive(true);
    }
    NewObject("MoveDown", "MoveDownCollider")->AddComponent<Game::MoveDownCollider>();

    Ref<KE::GameObject> holder = NewObject("Controller", "GameController");
    m_Ads = holder->AddComponent<Game::AdScript>();
    m_Ads->publisherID = brannoc::NewString("0123456789abcdef0123456789abcdef");
    m_Controller = holder->AddComponent<Game::GameController>();
    Game::GameController& c = *m_Controller.Get();
    c.scoreText = NewText("Score").Get();
    c.bestScoreText = NewText("BestScore").Get();
    c.gamesPlayedText = NewText("GamesPlayed").Get();
    c.gameOverScoreText = NewText("GameOverScore").Get();
    c.infoText = NewText("Info").Get();
    c.gameOverBestScoreText = NewText("GameOverBestLabel").Get();
    c.gameOverBestScoreText2 = NewText("GameOverBest").Get();
    c.gemsCountText = NewText("Gems").Get();
    c.startCollider = NewObject("StartArea").Get();
    c.newHighscoreGO = NewObject("NewBest").Get();
    c.facebookBtn = NewObject("Like").Get();
    c.videoAdButton = NewObject("Video").Get();
    c.newLabel = NewObject("NewLabel").Get();
    c.titleGO = NewObject("Title").Get();
    Ref<KE::GameObject> touch = NewObject("TouchToStart");
    touch->AddComponent<Game::FadeAlpha>();
    touch->AddComponent<KE::TextMesh>();
    c.touchToStartGO = touch.Get();
    c.volumeGO = NewObject("SoundOn").Get();
    c.menuButtons = ArrayOf(KE::GameObject::s_Class, std::vector<KE::GameObject*>{NewObject("ShopButton").Get(),
                                                                                   NewObject("InfoButton").Get(),
                                                                                   NewObject("RateButton").Get()});
    c.gameOverButtons = ArrayOf(KE::GameObject::s_Class, std::vector<KE::GameObject*>{NewObject("RetryButton").Get(),
                                                                                       NewObject("ShareButton").Get()});
    c.storeID = brannoc::NewString("424242");
    c.startFloor = m_StartPrefab.Get();
    // Element 0 is the X tile and element 1 the Z tile; the controller picks tiles by index, so
    // swapping them would change which one a given random number yields.
    c.floorCubes = ArrayOf(KE::GameObject::s_Class, std::vector<KE::GameObject*>{m_TileX.Get(), m_TileZ.Get()});
    c.gemPrefab = m_GemPrefab.Get();
    c.cubeMovementDir = KE::Vector3(-1, 0, -1);

    // A scene built again in one test gets a material of its own.
    if (m_Material)
        KE::Object::DestroyImmediate(m_Material.Get(), true);
    // The lookup by name goes through the script mapper that SetUp filled.
    m_Material = KE::Material::New(KE::Shader::Find("Test/Floor").Get());
    m_Material->set_color(KE::Color(1, 1, 1, 1));
    c.cubeM = m_Material.Get();
    const std::vector<KE::Color> all = {KE::Color(0.1f, 0.2f, 0.3f, 1), KE::Color(0.9f, 0.1f, 0.1f, 1),
                                        KE::Color(0.1f, 0.9f, 0.1f, 1), KE::Color(0.1f, 0.1f, 0.9f, 1),
                                        KE::Color(0.5f, 0.5f, 0.5f, 1)};
    // A size of 3 keeps the first three colours in order. The list also stays in m_Palette, so a
    // test can compare the floor's colour with the exact values used.
    m_Palette.assign(all.begin(), all.begin() + paletteSize);
    c.cubeColors = Colors(m_Palette);
    c.highScoreColors = Colors({KE::Color(1, 0.8f, 0, 1), KE::Color(0.2f, 0.2f, 0.2f, 1), KE::Color(0, 0, 0, 1),
                                KE::Color(1, 1, 1, 1)});
    m_Background = NewObject("Background")->AddComponent<KE::SpriteRenderer>();
    c.highScoreBGs = ArrayOf(KE::SpriteRenderer::s_Class, std::vector<KE::SpriteRenderer*>{m_Background.Get()});
    // The same text mesh as the game over label above, so what the controller does to the high
    // score texts shows on that label.
    c.highScoreTexts = ArrayOf(KE::TextMesh::s_Class, std::vector<KE::TextMesh*>{c.gameOverBestScoreText});
}

void GameControllerTest::Step()
{
    StepScriptFrame(gClock);
}

// Runs one frame of 1/60 s with real physics steps, phase by phase: calls due at frame start,
// fixed steps, Update, delayed calls, particles, LateUpdate, end of frame calls and web messages.
// The order matters to coroutines, since each wait resumes in its own phase.
void GameControllerTest::PhysicsStep()
{
    const float dt = 1.0f / 60.0f;
    gClock += dt;
    TimeManager& time = GetTimeManager();
    // The frame's time and number are set before the first delayed calls, which compare their due
    // time with the clock.
    time.SetFrameClockTime(gClock);
    time.SetFrameCount(time.GetFrameCount() + 1);
    DelayedCallManager& delayed = GetDelayedCallManager();
    delayed.Update(DelayedCallManager::kCallAtFrameStart);
    // Runs as often as the accumulated time allows, which can be no time at all in a frame.
    // Scripts come before the physics update, and calls waiting for a fixed step come after it.
    while (time.StepFixedTime())
    {
        GetFixedBehaviourManager().Update();
        m_Physics->FixedUpdate();
        delayed.Update(DelayedCallManager::kCallInFixedStep);
    }
    // Set after the loop, so that Update sees the frame's 1/60 s whatever the fixed steps left
    // there.
    time.SetDeltaTime(dt);
    GetBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallInFrame);
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    GetLateBehaviourManager().Update();
    delayed.Update(DelayedCallManager::kCallAtEndOfFrame);
    WebScripting::Get().ProcessSendMessages();
}

// Makes the next raw 32-bit draw equal to value. The xorshift step mixes in x, here 0, and returns
// w ^ (w >> 19); with w = value ^ (value >> 19) the shifted parts cancel. For 0x00080000, w is
// 0x00080001 and w >> 19 is 1, which gives 0x00080000 back. Later draws follow from this sparse
// state, and a value of 0 leaves all four words zero, so that zeros go on until the state is set
// again.
void GameControllerTest::ForceNextRandom(uint32_t value)
{
    Rand& rand = *GetScriptingRand();
    rand.x = rand.y = rand.z = 0;
    rand.w = value ^ (value >> 19);
}

void GameControllerTest::SeedRandom(uint32_t seed)
{
    GetScriptingRand()->SetSeed(seed);
}

std::string GameControllerTest::Text(KE::TextMesh* mesh)
{
    return Utf8(Ref<KE::TextMesh>(mesh)->text());
}

// Goes through the encrypted kit, as SaveInt does, because under the plain key the ordinary
// preferences hold nothing; the kit hashes its keys.
int32_t GameControllerTest::SavedInt(const char* key, int32_t defaultValue)
{
    return Game::CryptoPlayerPrefs::GetInt(brannoc::NewString(key), defaultValue);
}

void GameControllerTest::SaveInt(const char* key, int32_t value)
{
    Game::CryptoPlayerPrefs::SetInt(brannoc::NewString(key), value);
}

// Returns the service calls since the last take and empties the journal. Sign-in queries are left
// out, so a test's expected list does not hang on how often the game asks; they are cleared with
// the rest.
std::vector<std::string> GameControllerTest::TakeJournal()
{
    std::vector<std::string> lines;
    for (const std::string& line : Services::Journal())
        if (line != "GameService.IsSignedIn")
            lines.push_back(line);
    Services::ClearJournal();
    return lines;
}

// Lists the sounds now playing on the sound controller's source, each with its volume scale. A
// clip is recognised by its sound handle, as the channel does not give the clip's name.
std::vector<std::pair<std::string, float>> GameControllerTest::OneShots()
{
    std::vector<std::pair<std::string, float>> shots;
    ::AudioSource& source = *reinterpret_cast<::AudioSource*>(m_SoundSource->m_CachedPtr);
    for (::AudioSource::OneShot& shot : source.GetOneShots())
    {
        const SoundChannelInstance* channel = shot.channel.GetInstance();
        // Stopped ones leave the list at the mixer's next update.
        if (channel != nullptr && channel->IsStopRequested())
            continue;
        // Stays "?" when the channel is gone or its sound is none of the test clips. A missing
        // channel also gives the volume -1, which no real scale would be mistaken for.
        std::string name = "?";
        for (const auto& clip : m_Clips)
            if (channel != nullptr && channel->GetSoundHandle() == clip.first->GetSoundHandle())
                name = clip.second;
        shots.emplace_back(name, channel != nullptr ? channel->GetVolumeScale() : -1.0f);
    }
    return shots;
}

bool GameControllerTest::GemSourcePlaying()
{
    return reinterpret_cast<::AudioSource*>(m_GemSource->m_CachedPtr)->IsPlaying();
}

void GameControllerTest::StopSounds()
{
    reinterpret_cast<::AudioSource*>(m_SoundSource->m_CachedPtr)->Stop(true);
    reinterpret_cast<::AudioSource*>(m_GemSource->m_CachedPtr)->Stop(true);
    // The ends of the stopped channels come through the audio kit's update.
    if (m_Audio->GetFMODSystem() != nullptr)
        m_Audio->GetFMODSystem()->update();
}

// Names what is playing and then stops it, so the next call reports only newer sounds. The
// one-shots come first and the gem sound last, whatever order they started in.
std::vector<std::string> GameControllerTest::TakeSounds()
{
    std::vector<std::string> sounds;
    // Before BuildScene there is no sound source to ask, and the answer is an empty list.
    if (!m_SoundSource)
        return sounds;
    for (const auto& shot : OneShots())
        sounds.push_back(shot.first);
    if (GemSourcePlaying())
        sounds.push_back("gemCollect");
    StopSounds();
    return sounds;
}
