// The game's script components: which object carries which class of the game's assembly, with every setting
// field. Components are made first and their fields set afterwards, so that they can refer to each other.
#include "Tools/DataBuilder/GameScripts.h"

#include <cstdio>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprite.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Tools/DataBuilder/GameSceneCommon.h"

namespace gamecontent
{
namespace
{
// A pointer to a derived class converts to Object* at the call, so that class must be fully
// declared here; that is why the headers of AudioClip, Sprite, TextMesh and SpriteRenderer are
// included above.
ScriptField Ref(Object* object)
{
    return ScriptField(object);
}

// Keeps the order of the vector and its null entries, so an index into the script's array is the
// index in the C++ vector. An empty vector gives an empty array.
template<class T>
ScriptField Refs(const std::vector<T*>& objects)
{
    std::vector<ScriptField> elements;
    for (T* object : objects)
        elements.push_back(ScriptField(static_cast<Object*>(object)));
    return ScriptField::Array(elements);
}

// The array's length is deduced from its type, so a table of colours can grow without a change
// here. A plain pointer to colours does not compile.
template<size_t kCount>
ScriptField Colors(const ColorRGBAf (&colors)[kCount])
{
    std::vector<ScriptField> elements;
    for (const ColorRGBAf& color : colors)
        elements.push_back(ScriptField(color));
    return ScriptField::Array(elements);
}

// The spin of the ball's sheen: about the camera's view axis, one way per direction.
Vector3f SpinAxis()
{
    // This is the forward direction of the rotation kFacingCamera (30, 45, 0): x = z = cos 30 *
    // sin 45 = 0.6124 and y = -sin 30 = -0.5. Its length is 1 (0.375 + 0.25 + 0.375), so
    // multiplying it by 360 gives a vector of length 360. If kFacingCamera changes, this must
    // follow.
    return Vector3f(0.6124f, -0.5f, 0.6124f);
}

// Adds components to one file and remembers whether any step failed. A failure does not stop the
// build: the later steps still run, and the caller asks Failed() once at the end. It keeps a
// reference to the file, which must outlive it.
class ScriptBuilder
{
public:
    explicit ScriptBuilder(BuiltFile& file) : m_File(file) {}

    // Returns null when the component cannot be made. The caller may pass that null on to Set,
    // which counts it as a failure too.
    DizeVevozidez* Add(Korva::GameObject& owner, const char* className)
    {
        DizeVevozidez* component = AddScriptComponent(m_File, owner, className);
        if (component == nullptr)
            m_Failed = true;
        return component;
    }
    void Set(DizeVevozidez* component, const ScriptFieldValues& fields)
    {
        // The null check comes first, because the component is dereferenced for SetScriptFields.
        if (component == nullptr || !SetScriptFields(*component, fields))
            m_Failed = true;
    }
    // A tap area of the given half-size in pixels that sends each method to its target (the own object for null).
    void Tap(Korva::GameObject& owner, const std::vector<TapTarget>& pairs, const Vector2f& halfSize)
    {
        // Three parallel arrays: entry i of each belongs to the same pair, so every pass of the
        // loop must push to all three.
        std::vector<ScriptField> targets, tags, methods;
        for (const TapTarget& pair : pairs)
        {
            // A null target is stored as a null entry rather than skipped, which keeps the indices
            // of the arrays aligned.
            targets.push_back(ScriptField(static_cast<Object*>(pair.target)));
            tags.push_back(ScriptField(""));
            methods.push_back(ScriptField(pair.method));
        }
        Set(Add(owner, "TapButton"), {{"targets", ScriptField::Array(targets)},
                                       {"targetTags", ScriptField::Array(tags)},
                                       {"methods", ScriptField::Array(methods)},
                                       {"halfSize", halfSize}});
    }
    bool Failed() const { return m_Failed; }

private:
    BuiltFile& m_File;
    // Set to true by the first failure and not reset afterwards, so one builder gives one verdict
    // for all its components.
    bool m_Failed = false;
};
}

// One component without fields needs no ScriptBuilder: the result is simply whether it was made.
bool BuildBootSceneScript(BuiltFile& mainData, Korva::GameObject& init)
{
    return AddScriptComponent(mainData, init, "Init") != nullptr;
}

// The prefabs' objects are dereferenced without a check, so they must all be built before this
// call. On false, the file may already hold some of the components.
bool BuildPrefabScripts(BuiltFile& file, const Prefabs& prefabs, const Assets& assets)
{
    ScriptBuilder scripts(file);
    for (Korva::GameObject* floor : {prefabs.startPlatform, prefabs.tiles[0], prefabs.tiles[1]})
        scripts.Add(*floor, "CubeDespawn");
    scripts.Set(scripts.Add(*prefabs.gemEffect, "DestroyParticle"), {{"waitTime", 1.0f}});
    // The target colour is white with alpha 0, fully transparent.
    scripts.Set(scripts.Add(*prefabs.floatingText, "PlusFive"),
                {{"textM", Ref(prefabs.floatingTextMesh)}, {"newC", ColorRGBAf(1.0f, 1.0f, 1.0f, 0.0f)}});

    DizeVevozidez* shop = scripts.Add(*prefabs.shop, "ShopScript");
    // The skins go in here in the same order as into the ball's ballSprites, so an index means the
    // same skin in the shop and in play.
    scripts.Set(shop, {{"sphereSprites", Refs(assets.skins)},
                       {"shopItem", Ref(prefabs.shopItem)},
                       {"spawnPosition", Vector3f(0.0f, 0.0f, -0.1f)},
                       {"listContent", Ref(prefabs.shopList)},
                       {"gemText", Ref(prefabs.shopGemText)}});
    // One tap area sends two messages. Both name the shop as target, because its script sits on
    // the shop's root and not on the back button.
    scripts.Tap(*prefabs.shopBack, {{prefabs.shop, "BackButtonPressed"}, {prefabs.shop, "ButtonSound"}},
                Vector2f(60.0f, 60.0f));
    DizeVevozidez* item = scripts.Add(*prefabs.shopItem, "ShopItem");
    scripts.Set(item, {{"gemIcon", Ref(prefabs.itemGemIcon)},
                       {"priceText", Ref(prefabs.itemPrice)},
                       {"sphereSprite", Ref(prefabs.itemBall)},
                       {"bgSprite", Ref(prefabs.itemBackground)},
                       {"bgSpriteColors", Colors(kBgSpriteColors)}});
    // The null target stands for the entry itself, which carries the ShopItem component added
    // above.
    scripts.Tap(*prefabs.shopItem, {{nullptr, "PressedItem"}}, Vector2f(45.0f, 45.0f));
    return !scripts.Failed();
}

// Expects a scene filled by BuildPlayScene, with its prefabs. Objects that are switched off there,
// such as the running score or the video button, get their references and components like the
// others.
bool BuildPlaySceneScripts(BuiltFile& file, const PlayScene& scene, const Assets& assets)
{
    ScriptBuilder scripts(file);
    const Prefabs& prefabs = scene.prefabs;

    // Components first, so that fields can name them.
    DizeVevozidez* controller = scripts.Add(*scene.controller, "GameController");
    DizeVevozidez* ads = scripts.Add(*scene.controller, "AdScript");
    DizeVevozidez* ball = scripts.Add(*scene.ball, "SphereMovement");
    DizeVevozidez* spin = scripts.Add(*scene.rotatingBall, "RotateBall");
    DizeVevozidez* sounds = scripts.Add(*scene.soundController, "SoundController");
    scripts.Add(*scene.moveDownCollider, "MoveDownCollider");
    DizeVevozidez* pool = scripts.Add(*scene.pool, "SpawnPool");

    // The like and video buttons have fields of their own instead of a place in the button lists,
    // since they stand in place and are switched on and off while the listed ones move in.
    ScriptFieldValues controllerFields = {
        {"startFloor", Ref(prefabs.startPlatform)},
        {"floorCubes", Refs(std::vector<Korva::GameObject*>{prefabs.tiles[0], prefabs.tiles[1]})},
        {"gemPrefab", Ref(prefabs.gem)},
        {"lastCubePos", kFirstTilePosition},
        {"cubeMovementDir", kCubeMovementDir},
        {"gameOver", true},
        {"scoreText", Ref(scene.scoreText)},
        {"bestScoreText", Ref(scene.bestScoreText)},
        {"gamesPlayedText", Ref(scene.gamesPlayedText)},
        {"menuButtons", Refs(std::vector<Korva::GameObject*>{scene.shopButton, scene.soundButton, scene.infoButton,
                                                             scene.rateButton, scene.leaderboardButton})},
        {"gameOverButtons",
         Refs(std::vector<Korva::GameObject*>{scene.gameOverPanel, scene.playAgainButton, scene.shareButton})},
        {"titleGO", Ref(scene.title)},
        {"touchToStartGO", Ref(scene.touchToStart)},
        {"startCollider", Ref(scene.startCollider)},
        {"gameOverScoreText", Ref(scene.gameOverScoreText)},
        {"volumeGO", Ref(scene.volumeGO)},
        {"volumeOn", true},
        {"infoText", Ref(scene.infoText)},
        {"gameOverBestScoreText", Ref(scene.gameOverBestScoreText)},
        {"gameOverBestScoreText2", Ref(scene.gameOverBestScoreText2)},
        {"newHighscoreGO", Ref(scene.newHighscoreGO)},
        {"cubeM", Ref(assets.tileMaterial)},
        {"cubeColors", Colors(kCubeColors)},
        {"highScoreColors", Colors(kHighScoreColors)},
        {"highScoreBGs", Refs(scene.highScoreBGs)},
        {"highScoreTexts", Refs(scene.highScoreTexts)},
        {"gemsCountText", Ref(scene.gemsCountText)},
        {"shopPrefab", Ref(prefabs.shop)},
        {"newLabel", Ref(scene.newLabel)},
        {"facebookBtn", Ref(scene.facebookBtn)},
        {"videoAdButton", Ref(scene.videoAdButton)},
    };
    // Each name serves twice, as the script's field and as the key of the game setting, so the two
    // must be spelled alike. The fields are appended before the single Set below.
    for (const char* setting : {"storeID", "storeLink", "rateURL", "moreAppsURL", "promoGame1URL", "promoGame2URL"})
        controllerFields.push_back({setting, GameSetting(setting)});
    scripts.Set(controller, controllerFields);
    scripts.Set(ads, {{"gameCounter", 2}, {"firstGameOver", true}, {"publisherID", GameSetting("publisherID")}});

    scripts.Set(ball, {{"directions", ScriptField::Array({ScriptField(kBallDirections[0]), ScriptField(kBallDirections[1])})},
                       {"speed", 1.0f},
                       {"shadow", Ref(scene.ballShadow)},
                       {"gameOver", true},
                       {"gemParticles", Ref(prefabs.gemEffect)},
                       {"plusFive", Ref(prefabs.floatingText)},
                       {"rotateScript", Ref(spin)},
                       {"thisSprite", Ref(scene.ballSkin)},
                       {"ballSprites", Refs(assets.skins)},
                       {"rotatingBall", Ref(scene.rotatingBall)}});
    // Two spins for the ball's two directions: the first is about (-220.5, 180, -220.5), the
    // second its opposite.
    scripts.Set(spin, {{"vectors", ScriptField::Array({ScriptField(SpinAxis() * -360.0f), ScriptField(SpinAxis() * 360.0f)})}});

    ScriptFieldValues soundFields;
    for (const ClipContent& clip : std::vector<ClipContent>(kClips, kClips + kClipCount))
    {
        // A clip that was not loaded is left out without counting as a failure. The gem sound is
        // left out as well: its clip is already on the audio source of the GemSound object, which
        // the script gets as subSoundC.
        auto found = assets.clips.find(clip.field);
        if (found != assets.clips.end() && std::string(clip.field) != "gemSound")
            soundFields.push_back({clip.field, Ref(found->second)});
    }
    soundFields.push_back({"subSoundC", Ref(scene.gemSound)});
    scripts.Set(sounds, soundFields);
    scripts.Set(pool, {{"poolName", "MainPool"}});

    // Menus: the blinking touch-to-start, localized labels, the layout helpers and the buttons.
    // The blink's text is set here too: the controller's start sends the first blink before the blink's own Start
    // has taken its text mesh.
    scripts.Set(scripts.Add(*scene.touchToStart, "FadeAlpha"), {{"textM", Ref(scene.touchToStartText)}});
    // Each object listed carries the text mesh itself, not a parent of it: the labels of the shop
    // and info buttons are therefore listed instead of the buttons.
    const struct
    {
        Korva::GameObject* object;
        const char* key;
    } localized[] = {{scene.touchToStart, "TOUCH_TO_START"},
                     {scene.gameOverTitle, "GAME_OVER"},
                     {scene.scoreLabel, "SCORE"},
                     {scene.newHighscoreGO, "NEW_HIGHSCORE"},
                     {scene.newLabel, "NEW"},
                     {scene.shopLabel, "SHOP"},
                     {scene.infoLabel, "INFO"}};
    for (const auto& entry : localized)
        if (entry.object != nullptr)
            scripts.Set(scripts.Add(*entry.object, "LocalizedTextMesh"), {{"keyValue", entry.key}});
    scripts.Set(scripts.Add(*scene.gemCorner, "AnchorToPosition"), {{"anchorLeft", false}, {"anchorTop", true}});
    // The holder is aligned, not the button, so the button's own local position stays free for
    // moving in and out.
    scripts.Set(scripts.Add(*scene.menuAlign, "MenuItemAlign"), {{"alignRight", false}});

    // Tap areas are in pixels: where a unit has fewest of them (320 x 568 points at two pixels a point, 87 a unit)
    // a button's area stays within its 0.9 units and apart from its neighbours', and the start area ends above
    // the row of buttons.
    const Vector2f button(45.0f, 45.0f);
    // The methods below are named by strings, which the compiler does not check against the
    // controller's class: renaming one there means changing it here.
    Korva::GameObject* c = scene.controller;
    // With 87 pixels a unit, 220 pixels are about 2.5 units: from its centre at y 0.5 the area
    // reaches down to about -2.0, while the buttons' areas, 45 pixels around y -2.9, end at about
    // -2.4. Buttons 1.1 units apart are about 96 pixels apart, more than the 90 their areas take.
    scripts.Tap(*scene.startCollider, {{c, "StartMoving"}}, Vector2f(300.0f, 220.0f));
    scripts.Tap(*scene.shopButton, {{c, "OpenShop"}}, button);
    scripts.Tap(*scene.soundButton, {{c, "SoundOnOff"}}, button);
    scripts.Tap(*scene.infoButton, {{c, "Info"}}, button);
    scripts.Tap(*scene.rateButton, {{c, "RateBtn"}}, button);
    scripts.Tap(*scene.leaderboardButton, {{c, "Leaderboards"}}, button);
    scripts.Tap(*scene.playAgainButton, {{c, "BuildNewGame"}}, button);
    scripts.Tap(*scene.shareButton, {{c, "ShareScore"}}, button);
    scripts.Tap(*scene.videoAdButton, {{c, "ShowVideoAdForCoins"}}, button);
    scripts.Tap(*scene.facebookBtn, {{c, "FacebookLike"}}, button);
    scripts.Tap(*scene.infoBackButton, {{c, "BackFromInfo"}}, button);
    return !scripts.Failed();
}
}
