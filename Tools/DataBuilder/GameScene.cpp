// The play scene "Scrandel": level managers (flat ambient, no fog), the camera with the menus in front of it, the
// light, the ball, the controller, the sound player, the tile-dropping slab, the pool, the info screen.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Tools/DataBuilder/GameContent.h"
#include "Tools/DataBuilder/GameSceneCommon.h"

namespace gamecontent
{
const Vector3f kCameraHome(-6.0f, 6.0f, -4.0f);
const Vector3f kCameraShop(-14.0f, 0.0f, 4.0f);
const Vector3f kCameraInfo(10.0f, -4.0f, -10.0f);
const float kCameraSize = 5.0f;

namespace
{
const ColorRGBAf kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ColorRGBAf kDark(0.2f, 0.2f, 0.2f, 1.0f);
// Menu items are children of the camera, this far in front of it: nearer than any tile, gem or the ball can come
// (the start platform's near corner comes to about 3.9 before it drops), so that nothing of the world draws over
// them. Everything of the menu lies 0.5 to 2.5 in front of the camera, past its near plane.
const float kMenuDistance = 1.5f;
// Rows of the menu's buttons (their centres, in the camera's plane) and of the game-over buttons.
const float kButtonRowY = -2.9f;
const float kShopRowY = -4.1f;
const float kGameOverRowY = -0.6f;

void BuildSceneManagers(BuiltFile& file)
{
    RenderSettings& render = *file.Produce<RenderSettings>();
    render.SetSpotCookie(PPtr<Texture2D>());
    render.SetAmbientMode(RenderSettings::kAmbientFlat);
    render.SetAmbientSkyColor(ColorRGBAf(0.55f, 0.55f, 0.55f, 1.0f));
    render.SetUseFog(false);
    file.Produce<LightmapSettings>();
}

Korva::GameObject& MakeBall(BuiltFile& file, const Assets& assets, PlayScene& scene)
{
    Korva::GameObject& ball = Tagged(MakeObject(file, "Ball", nullptr, kBallStart), "Player");
    BoxCollider& box = AddComponent<BoxCollider>(file, ball);
    box.SetSize(Vector3f(kBallBoxSize, kBallBoxSize, kBallBoxSize));
    Rigidbody& body = AddComponent<Rigidbody>(file, ball);
    body.SetIsKinematic(true);
    body.SetUseGravity(false);
    Transform& t = TransformOf(ball);
    scene.ballShadow = &MakeObject(file, "Shadow", &t, Vector3f(0.08f, -0.2f, 0.08f), Vector3f(90.0f, 0.0f, 0.0f));
    SpriteRenderer& shadow = AddComponent<SpriteRenderer>(file, *scene.ballShadow);
    shadow.SmartReset();
    shadow.SetMaterial(PPtr<Korva::Material>(assets.spriteMaterial), 0);
    shadow.SetSprite(PPtr<Sprite>(assets.shadow));
    scene.ballSkin = &AddSprite(file, assets, t, "Skin", assets.skins[0], Vector3f::zero, kFacingCamera);
    scene.rotatingBall = &MakeObject(file, "rotatingBall", &t, Vector3f::zero, kFacingCamera);
    SpriteRenderer& sheen = AddComponent<SpriteRenderer>(file, *scene.rotatingBall);
    sheen.SmartReset();
    sheen.SetMaterial(PPtr<Korva::Material>(assets.spriteMaterial), 0);
    sheen.SetSprite(PPtr<Sprite>(assets.highlight));
    scene.rotatingBall->SetSelfActive(false);
    return ball;
}

Korva::GameObject& MakeSoundController(BuiltFile& file, const Assets& assets, PlayScene& scene)
{
    Korva::GameObject& sounds = Tagged(MakeObject(file, "SoundController", nullptr), "SoundController");
    AudioSource& source = AddComponent<AudioSource>(file, sounds);
    source.SetPlayOnAwake(false);
    scene.gemSound = &MakeObject(file, "GemSound", &TransformOf(sounds));
    AudioSource& gem = AddComponent<AudioSource>(file, *scene.gemSound);
    gem.SetPlayOnAwake(false);
    gem.SetVolume(0.7f);
    auto clip = assets.clips.find("gemSound");
    if (clip != assets.clips.end())
        gem.SetAudioClip(clip->second);
    return sounds;
}

// The slab behind the ball that drops passed tiles: along x + z = kMoveDownSlab, 0.2 thick, under the ball's path.
Korva::GameObject& MakeMoveDownCollider(BuiltFile& file)
{
    Korva::GameObject& slab = Tagged(MakeObject(file, "MoveDownCollider", nullptr,
                                                Vector3f(kMoveDownSlab * 0.5f, 0.0f, kMoveDownSlab * 0.5f),
                                                Vector3f(0.0f, 45.0f, 0.0f)),
                                     "MoveDownCollider");
    BoxCollider& box = AddComponent<BoxCollider>(file, slab);
    box.SetIsTrigger(true);
    box.SetSize(Vector3f(40.0f, kTileHeight, 0.2f));
    Rigidbody& body = AddComponent<Rigidbody>(file, slab);
    body.SetIsKinematic(true);
    body.SetUseGravity(false);
    return slab;
}

// A button: a holder (placed by layout) with the button under it, out of sight until it moves in, and a label.
Korva::GameObject& MakeButton(BuiltFile& file, const Assets& assets, Transform& parent, const char* name,
                              const Vector3f& holderPosition, const Vector3f& outPosition, const char* label,
                              Korva::GameObject** holder = nullptr, Korva::GameObject** labelObject = nullptr)
{
    Korva::GameObject& hold = MakeObject(file, (std::string(name) + "Holder").c_str(), &parent, holderPosition);
    if (holder != nullptr)
        *holder = &hold;
    Korva::GameObject& button = MakeObject(file, name, &TransformOf(hold), outPosition);
    AddSprite(file, assets, TransformOf(button), "Background", assets.panel, Vector3f(0.0f, 0.0f, 0.05f),
              Vector3f::zero, Vector3f(0.9f, 0.9f, 1.0f));
    TextRenderingPrivate::TextMesh& text =
        AddTextObject(file, assets, TransformOf(button), "Label", label, Vector3f::zero, 0.05f, kDark);
    if (labelObject != nullptr)
        *labelObject = &text.GetGameObject();
    return button;
}

void MakeMenu(BuiltFile& file, const Assets& assets, Transform& camera, PlayScene& scene)
{
    Korva::GameObject& menu = MakeObject(file, "Menu", &camera, Vector3f(0.0f, 0.0f, kMenuDistance));
    Transform& m = TransformOf(menu);

    // The layout keeps to the middle 6 x 10 units of the camera's view, which every supported screen shows (the
    // narrowest, 375 x 812 points, is 6 units wide; 320 x 480 and the tablet are 10 units high): the title at the
    // top, touch-to-start above the ball, a row of four buttons under the path, then the shop button on the left
    // with the counters beside it. The start area lies between title and buttons.
    // Title and touch-to-start start out of sight; the controller's start moves them in.
    scene.title = &MakeObject(file, "Title", &m, Vector3f(0.0f, 20.0f, 1.0f));
    AddText(file, assets, *scene.title, "PLIVET", 0.16f, kWhite);
    scene.touchToStart = &MakeObject(file, "TouchToStart", &m, Vector3f(0.0f, 1.2f, 0.0f));
    scene.touchToStartText = &AddText(file, assets, *scene.touchToStart, "Touch to start", 0.06f, kDark);
    scene.startCollider = &MakeObject(file, "StartCollider", &m, Vector3f(0.0f, 0.5f, 0.0f));

    // Buttons move in to 1.79 below their holders. The row at y -2.9: sound (with its on mark), info, rate,
    // leaderboard.
    const Vector3f out(0.0f, -20.0f, 0.0f);
    const float rowHolder = kButtonRowY + 1.79f;
    scene.soundButton = &MakeButton(file, assets, m, "SoundButton", Vector3f(-1.65f, rowHolder, 0.0f), out, "Sound");
    scene.volumeGO = &MakeObject(file, "VolumeOn", &TransformOf(*scene.soundButton), Vector3f(0.0f, -0.28f, -0.05f));
    AddText(file, assets, *scene.volumeGO, "on", 0.04f, kDark);
    scene.infoButton = &MakeButton(file, assets, m, "InfoButton", Vector3f(-0.55f, rowHolder, 0.0f), out, "Info",
                                   nullptr, &scene.infoLabel);
    scene.rateButton = &MakeButton(file, assets, m, "RateButton", Vector3f(0.55f, rowHolder, 0.0f), out, "Rate");
    scene.leaderboardButton =
        &MakeButton(file, assets, m, "LeaderboardButton", Vector3f(1.65f, rowHolder, 0.0f), out, "Top");

    // The shop button (with its new badge) under the row, its holder put near the screen's left edge by the column
    // alignment: the holder's x becomes the left edge's world x offset + 1.65, between -3.24 (320 x 568) and -2.48
    // (320 x 480) for the supported screens; the column's own offset turns that into a centre 0.7 to 1.2 in from
    // the left edge.
    Korva::GameObject& shopColumn = MakeObject(file, "ShopColumn", &m, Vector3f(0.35f, 0.0f, 0.0f));
    Korva::GameObject* shopHolder = nullptr;
    scene.shopButton = &MakeButton(file, assets, TransformOf(shopColumn), "ShopButton",
                                   Vector3f(0.0f, kShopRowY + 1.79f, 0.0f), out, "Shop", &shopHolder,
                                   &scene.shopLabel);
    scene.newLabel = &MakeObject(file, "NewLabel", &TransformOf(*scene.shopButton), Vector3f(0.2f, 0.3f, -0.05f));
    AddText(file, assets, *scene.newLabel, "New", 0.04f, ColorRGBAf(0.9f, 0.2f, 0.2f, 1.0f));
    scene.menuAlign = shopHolder;

    // Counters, centred beside the shop button (its right edge stays left of x -1.6), on a dark band that keeps
    // them readable over the light floor.
    AddSprite(file, assets, m, "CountersBand", assets.panel, Vector3f(0.0f, kShopRowY, 0.05f), Vector3f::zero,
              Vector3f(2.8f, 1.0f, 1.0f), ColorRGBAf(0.0f, 0.0f, 0.0f, 0.4f));
    scene.gamesPlayedText =
        &AddTextObject(file, assets, m, "GamesPlayed", "", Vector3f(0.0f, kShopRowY + 0.25f, 0.0f), 0.05f, kWhite);
    scene.bestScoreText = &AddTextObject(file, assets, m, "BestScore", "", Vector3f(0.0f, kShopRowY - 0.25f, 0.0f),
                                         0.05f, kWhite);
    // The gem balance, anchored to the top right corner: the count grows to both sides of its place, so the place
    // leaves room for five digits to its right and the icon to its left.
    scene.gemCorner = &MakeObject(file, "GemCorner", &m, Vector3f(2.5f, 4.6f, 0.0f));
    Korva::GameObject& gemPlace = MakeObject(file, "GemPlace", &TransformOf(*scene.gemCorner),
                                             Vector3f(-0.5f, -0.35f, 0.0f));
    AddSprite(file, assets, TransformOf(gemPlace), "GemIcon", assets.gem, Vector3f(-0.8f, 0.0f, 0.0f));
    scene.gemsCountText = &AddTextObject(file, assets, TransformOf(gemPlace), "GemCount", "",
                                         Vector3f(-0.11f, 0.0f, 0.0f), 0.05f, kWhite);

    // Texts the scripts fill start empty. The running score:
    scene.scoreText = &AddTextObject(file, assets, m, "Score", "", Vector3f(0.0f, 3.6f, 0.0f), 0.14f, kWhite);
    scene.scoreText->GetGameObject().SetSelfActive(false);

    // The game-over screen moves in from the right, its parts 2.85 above their holders: the panel at the top,
    // play and share under it, the like and video buttons under those, all above the counters.
    const Vector3f overOut(20.0f, 2.85f, 1.0f);
    Korva::GameObject& panelHolder = MakeObject(file, "GameOverPanelHolder", &m, Vector3f(0.0f, -1.0f, -1.0f));
    scene.gameOverPanel = &MakeObject(file, "GameOverPanel", &TransformOf(panelHolder), overOut);
    Transform& panel = TransformOf(*scene.gameOverPanel);
    scene.highScoreBGs.push_back(&AddSprite(file, assets, panel, "Background", assets.panel,
                                            Vector3f(0.0f, 0.0f, 0.1f), Vector3f::zero, Vector3f(4.0f, 2.6f, 1.0f)));
    scene.highScoreTexts.push_back(
        &AddTextObject(file, assets, panel, "GameOverTitle", "Game over", Vector3f(0.0f, 0.9f, 0.0f), 0.07f, kDark));
    scene.gameOverTitle = &scene.highScoreTexts.back()->GetGameObject();
    scene.highScoreTexts.push_back(
        &AddTextObject(file, assets, panel, "ScoreLabel", "Score", Vector3f(-1.0f, 0.3f, 0.0f), 0.05f, kDark));
    scene.scoreLabel = &scene.highScoreTexts.back()->GetGameObject();
    scene.gameOverScoreText = &AddTextObject(file, assets, panel, "ScoreValue", "", Vector3f(-1.0f, -0.3f, 0.0f),
                                             0.09f, kDark);
    scene.highScoreTexts.push_back(scene.gameOverScoreText);
    scene.gameOverBestScoreText =
        &AddTextObject(file, assets, panel, "BestLabel", "Best score", Vector3f(1.0f, 0.3f, 0.0f), 0.05f, kDark);
    scene.gameOverBestScoreText2 =
        &AddTextObject(file, assets, panel, "BestValue", "", Vector3f(1.0f, -0.3f, 0.0f), 0.09f, kDark);
    scene.highScoreTexts.push_back(scene.gameOverBestScoreText);
    scene.highScoreTexts.push_back(scene.gameOverBestScoreText2);
    scene.newHighscoreGO = &MakeObject(file, "NewHighscore", &panel, Vector3f(0.0f, -0.95f, 0.0f));
    AddText(file, assets, *scene.newHighscoreGO, "New best!", 0.05f, ColorRGBAf(0.9f, 0.2f, 0.2f, 1.0f));
    scene.newHighscoreGO->SetSelfActive(false);

    const float overHolder = kGameOverRowY - 2.85f;
    Korva::GameObject& playHolder = MakeObject(file, "PlayAgainHolder", &m, Vector3f(-0.6f, overHolder, -1.0f));
    scene.playAgainButton = &MakeButton(file, assets, TransformOf(playHolder), "PlayAgainButton", Vector3f::zero,
                                        overOut, "Play");
    Korva::GameObject& shareHolder = MakeObject(file, "ShareHolder", &m, Vector3f(0.6f, overHolder, -1.0f));
    scene.shareButton =
        &MakeButton(file, assets, TransformOf(shareHolder), "ShareButton", Vector3f::zero, overOut, "Share");
    // The like and video buttons stand in place and are only switched on and off.
    const float offerHolder = kGameOverRowY - 1.2f - 2.85f;
    scene.videoAdButton = &MakeButton(file, assets, m, "VideoAdButton", Vector3f(0.6f, offerHolder, -1.0f),
                                      Vector3f(0.0f, 2.85f, 1.0f), "+20");
    scene.videoAdButton->SetSelfActive(false);
    scene.facebookBtn = &MakeButton(file, assets, m, "LikeButton", Vector3f(-0.6f, offerHolder, -1.0f),
                                    Vector3f(0.0f, 2.85f, 1.0f), "Like");
    scene.facebookBtn->SetSelfActive(false);
}

// The info screen, in front of the camera's info station.
void MakeInfo(BuiltFile& file, const Assets& assets, PlayScene& scene)
{
    const Vector3f position(kCameraInfo.x + 6.124f, kCameraInfo.y - 5.0f, kCameraInfo.z + 6.124f);
    Korva::GameObject& info = MakeObject(file, "InfoScreen", nullptr, position, kFacingCamera);
    scene.infoText = &AddTextObject(file, assets, TransformOf(info), "InfoText", "", Vector3f::zero, 0.045f, kWhite);
    scene.infoBackButton = &MakeObject(file, "InfoBack", &TransformOf(info), Vector3f(-2.0f, 4.2f, 0.0f));
    AddText(file, assets, *scene.infoBackButton, "<", 0.12f, kWhite);
}
}

PlayScene BuildPlayScene(BuiltFile& file, const Assets& assets, const Prefabs& prefabs)
{
    PlayScene scene;
    scene.prefabs = prefabs;
    BuildSceneManagers(file);

    scene.camera = &Tagged(MakeObject(file, "Main Camera", nullptr, kCameraHome, kFacingCamera), "MainCamera");
    Camera& camera = AddComponent<Camera>(file, *scene.camera);
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(kBackgroundColor);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(kCameraSize);
    camera.SetNear(0.3f);
    camera.SetFar(100.0f);
    AddComponent<AudioListener>(file, *scene.camera);

    Korva::GameObject& light = MakeObject(file, "Directional Light", nullptr, Vector3f(0.0f, 10.0f, 0.0f),
                                          Vector3f(50.0f, 20.0f, 0.0f));
    Light& sun = AddComponent<Light>(file, light);
    sun.SetType(kLightDirectional);
    sun.SetIntensity(0.9f);
    sun.SetColor(ColorRGBAf(1.0f, 0.98f, 0.92f, 1.0f));

    scene.controller = &Tagged(MakeObject(file, "GameController", nullptr), "GameController");
    scene.ball = &MakeBall(file, assets, scene);
    scene.soundController = &MakeSoundController(file, assets, scene);
    scene.moveDownCollider = &MakeMoveDownCollider(file);
    scene.pool = &MakeObject(file, "MainPool", nullptr);
    MakeMenu(file, assets, TransformOf(*scene.camera), scene);
    MakeInfo(file, assets, scene);
    return scene;
}
}
