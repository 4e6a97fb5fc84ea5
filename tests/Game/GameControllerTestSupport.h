#pragma once

// A play scene built in code around the game controller: the controller and the advertisement schedule on one
// object tagged "GameController", the tagged ball, sound player and tile-dropping trigger, text meshes, a palette,
// a material, a main camera, the pool "MainPool", a localization sheet and the encrypted preferences in a
// temporary folder. Frames run at 1/60 s.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Game/Play/AdScript.h"
#include "Game/Play/GameController.h"
#include "KorvaEngine/Audio.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/ObjectModelTestSupport.h"
#include "KorvaEngine/Shader.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/TextMesh.h"

class ScriptMapper;
class Shader;
class RecordingGfxDevice;
class TextAsset;
class PhysicsManager;
class Sprite;
class AudioManager;
class AudioClip;
class ClipWriter;

namespace Game
{
struct SpawnPool;
}

class GameControllerTest : public ObjectScriptTest
{
protected:
    GameControllerTest();
    ~GameControllerTest() override;
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Builds the scene with the screen size; the controller's Start runs in the first frame.
    void BuildScene(int screenWidth = 768, int screenHeight = 1024, int paletteSize = 4);
    // One frame 1/60 s after the last one, then the native-message pass.
    static void Step();
    static void Steps(int count)
    {
        for (int i = 0; i < count; ++i)
            Step();
    }
    // One frame as the player loop runs it with physics: the fixed steps the clock allows (Time.fixedDeltaTime
    // each: fixed behaviours, the physics step with its trigger messages, fixed-step calls), the frame as in Step(),
    // and the particle update after the behaviours.
    void PhysicsStep();
    void PhysicsSteps(int count)
    {
        for (int i = 0; i < count; ++i)
            PhysicsStep();
    }
    // Frames until `seconds` have passed.
    static void Run(float seconds) { Steps(static_cast<int>(seconds * 60.0f + 0.5f)); }

    // Collections with finalizers run, so that script handles release the engine records they hold.
    static void CollectGarbage();
    // The next output of the script API's generator.
    static void ForceNextRandom(uint32_t value);
    static void SeedRandom(uint32_t seed);

    static std::string Text(KorvaEngine::TextMesh* mesh);
    static std::string Text(const KorvaEngine::Ref<KorvaEngine::TextMesh>& mesh) { return Text(mesh.Get()); }
    static int32_t SavedInt(const char* key, int32_t defaultValue = 0);
    static void SaveInt(const char* key, int32_t value);
    // Service calls since the last call, without the sign-in queries.
    static std::vector<std::string> TakeJournal();
    // The sounds the sound player started since the last call, read from its sources: the one-shots of its own
    // source by clip, in order, then "gemCollect" when the gem source plays; every channel is stopped after.
    std::vector<std::string> TakeSounds();
    // The one-shots of the sound player's own source: clip name and volume scale.
    std::vector<std::pair<std::string, float>> OneShots();
    bool GemSourcePlaying();
    void StopSounds();

    KorvaEngine::Ref<KorvaEngine::TextMesh> NewText(const char* name);
    KorvaEngine::Ref<KorvaEngine::GameObject> NewObject(const char* name, const char* tag = nullptr);
    // An inactive object to spawn copies of.
    KorvaEngine::Ref<KorvaEngine::GameObject> NewPrefab(const char* name, const char* tag = nullptr);

    KorvaEngine::Ref<Game::GameController> m_Controller;
    KorvaEngine::Ref<Game::AdScript> m_Ads;
    KorvaEngine::Ref<KorvaEngine::GameObject> m_Ball;
    KorvaEngine::Ref<KorvaEngine::Camera> m_Camera;
    KorvaEngine::Ref<KorvaEngine::Material> m_Material;
    KorvaEngine::Ref<KorvaEngine::SpriteRenderer> m_Background;
    KorvaEngine::Ref<Game::SpawnPool> m_Pool;
    std::vector<KorvaEngine::Color> m_Palette;
    // The floor's prefabs: start platform, tiles along +x and +z (tagged "floorCube", box colliders), the gem
    // (tagged "gem"); the gem's effect (returned after 0.5 s) and floating text.
    KorvaEngine::Ref<KorvaEngine::GameObject> m_StartPrefab, m_TileX, m_TileZ, m_GemPrefab, m_EffectPrefab, m_TextPrefab;
    // The ball's skins, one sprite each.
    std::vector<::Sprite*> m_Sprites;
    KorvaEngine::Ref<KorvaEngine::SpriteRenderer> m_Skin;
    KorvaEngine::Ref<KorvaEngine::GameObject> m_RotatingBall, m_Shadow;
    // The sound player's own source and the gem sound's source.
    KorvaEngine::Ref<KorvaEngine::AudioSource> m_SoundSource, m_GemSource;
    std::vector<std::pair<::AudioClip*, std::string>> m_Clips;

private:
    std::string m_Folder;
    std::unique_ptr<RecordingGfxDevice> m_Device;
    ScriptMapper* m_Mapper = nullptr;
    ::Shader* m_Shader = nullptr;
    std::vector<::TextAsset*> m_Assets;
    KorvaEngine::Ref<KorvaEngine::Object> m_Settings;
    PhysicsManager* m_Physics = nullptr;
    AudioManager* m_Audio = nullptr;
    std::unique_ptr<ClipWriter> m_ClipWriter;
};
