#pragma once

// The game's own content: its assets, prefabs and the two scenes ("Init" and "Scrandel"). It is made in a
// fixed order by BuildGameData; each step keeps the objects the later ones refer to.
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Tools/DataBuilder/DataBuilder.h"

class AudioClip;
class Object;
class BuiltFile;
class DataBuilder;
class Mesh;
class Shader;
class Sprite;
class Texture2D;
class SpriteRenderer;
class Transform;
namespace Korva
{
class GameObject;
class Material;
}
namespace TextRenderingPrivate
{
class Font;
class TextMesh;
}

namespace gamecontent
{
// Project tags, in registration order from the first user tag on.
extern const char* const kProjectTags[];
extern const int kProjectTagCount;
// The tag number of a built-in or project tag; 0 for an unknown name.
unsigned TagNumber(const char* name);

// Where things stand in the world.
extern const Vector3f kBallStart;          // (0, 1.22, 2.5)
extern const Vector3f kStartPlatformPosition; // (1, 0, 3)
extern const Vector3f kFirstTilePosition;  // (4, 0, 5)
extern const Vector3f kCubeMovementDir;    // (-0.5, 0, -0.5)
extern const Vector3f kBallDirections[2];  // (0.5, 0, -0.5), (-0.5, 0, 0.5)
extern const float kBallBoxSize;           // the ball's box edge
extern const float kWallInset;             // free band of a wall's cell on the side the ball comes from
extern const float kWallWidth;             // a wall's extent across the ball's way
extern const float kWallHeight;
extern const float kTileHeight;            // the tile's box: unit footprint, this height, centred on the tile
extern const int kStartPlatformCells;      // the start platform's footprint in cells along x and z
extern const float kMoveDownSlab;          // x + z of the tile-dropping slab
extern const Vector3f kShopScreenPosition;
// Camera stations and size.
extern const Vector3f kCameraHome;
extern const Vector3f kCameraShop;
extern const Vector3f kCameraInfo;
extern const float kCameraSize;

// Settings of the build (store addresses, the store identifier, the advertisement publisher identifier), by the
// script field they fill; placeholders unless the build configuration gives them. False for an unknown name.
bool SetGameSetting(const std::string& name, const std::string& value);
const std::string& GameSetting(const std::string& name);

// Palettes.
extern const ColorRGBAf kCubeColors[6];
extern const ColorRGBAf kHighScoreColors[4];
extern const ColorRGBAf kBgSpriteColors[3];
extern const ColorRGBAf kBackgroundColor;
extern const int kSkinCount;

// The game's clips, by the sound player's field names.
struct ClipContent
{
    const char* field;
    const char* name;
    int frames;
    float toneHz;
    float level;
};
extern const ClipContent kClips[];
extern const int kClipCount;

// A localization sheet: key and text.
struct TextEntry
{
    const char* key;
    const char* english;
    const char* german;
};
extern const TextEntry kTexts[];
extern const int kTextCount;
// The sheet title of the game's texts.
extern const char kSheetTitle[];
// The XML form of a sheet in one language (0 English, 1 German).
std::string SheetXml(int language);

struct Assets
{
    Mesh* tileMesh = nullptr;
    Korva::Material* tileMaterial = nullptr;
    Korva::Material* particleMaterial = nullptr;
    Korva::Material* spriteMaterial = nullptr; // built-in
    Korva::Material* fontMaterial = nullptr;   // built-in
    TextRenderingPrivate::Font* font = nullptr; // built-in
    std::vector<Sprite*> skins;
    Sprite* shadow = nullptr;
    Sprite* highlight = nullptr;
    Sprite* gem = nullptr;
    Sprite* panel = nullptr;
    std::map<std::string, AudioClip*> clips; // by field name
};

struct Prefabs
{
    Korva::GameObject* startPlatform = nullptr;
    Korva::GameObject* tiles[2] = {nullptr, nullptr};
    Korva::GameObject* gem = nullptr;
    Korva::GameObject* gemEffect = nullptr;
    Korva::GameObject* floatingText = nullptr;
    Korva::GameObject* shop = nullptr;
    Korva::GameObject* shopItem = nullptr;
    // Parts the scripts of the prefabs refer to.
    TextRenderingPrivate::TextMesh* floatingTextMesh = nullptr;
    Korva::GameObject* shopList = nullptr;
    TextRenderingPrivate::TextMesh* shopGemText = nullptr;
    Korva::GameObject* shopBack = nullptr;
    Korva::GameObject* itemGemIcon = nullptr;
    TextRenderingPrivate::TextMesh* itemPrice = nullptr;
    SpriteRenderer* itemBall = nullptr;
    SpriteRenderer* itemBackground = nullptr;
};

// The objects of the play scene that the scripts refer to.
struct PlayScene
{
    Prefabs prefabs;
    Korva::GameObject* camera = nullptr;
    Korva::GameObject* controller = nullptr;
    Korva::GameObject* ball = nullptr;
    Korva::GameObject* ballShadow = nullptr;
    SpriteRenderer* ballSkin = nullptr;
    Korva::GameObject* rotatingBall = nullptr;
    Korva::GameObject* soundController = nullptr;
    Korva::GameObject* gemSound = nullptr;
    Korva::GameObject* moveDownCollider = nullptr;
    Korva::GameObject* pool = nullptr;
    Korva::GameObject* title = nullptr;
    Korva::GameObject* touchToStart = nullptr;
    TextRenderingPrivate::TextMesh* touchToStartText = nullptr;
    Korva::GameObject* startCollider = nullptr;
    Korva::GameObject* shopButton = nullptr;
    Korva::GameObject* newLabel = nullptr;
    Korva::GameObject* menuAlign = nullptr;
    Korva::GameObject* soundButton = nullptr;
    Korva::GameObject* volumeGO = nullptr;
    Korva::GameObject* infoButton = nullptr;
    Korva::GameObject* rateButton = nullptr;
    Korva::GameObject* leaderboardButton = nullptr;
    TextRenderingPrivate::TextMesh* gamesPlayedText = nullptr;
    TextRenderingPrivate::TextMesh* bestScoreText = nullptr;
    Korva::GameObject* gemCorner = nullptr;
    TextRenderingPrivate::TextMesh* gemsCountText = nullptr;
    TextRenderingPrivate::TextMesh* scoreText = nullptr;
    Korva::GameObject* gameOverPanel = nullptr;
    std::vector<SpriteRenderer*> highScoreBGs;
    std::vector<TextRenderingPrivate::TextMesh*> highScoreTexts;
    TextRenderingPrivate::TextMesh* gameOverScoreText = nullptr;
    TextRenderingPrivate::TextMesh* gameOverBestScoreText = nullptr;
    TextRenderingPrivate::TextMesh* gameOverBestScoreText2 = nullptr;
    Korva::GameObject* newHighscoreGO = nullptr;
    Korva::GameObject* playAgainButton = nullptr;
    Korva::GameObject* shareButton = nullptr;
    Korva::GameObject* videoAdButton = nullptr;
    Korva::GameObject* facebookBtn = nullptr;
    TextRenderingPrivate::TextMesh* infoText = nullptr;
    Korva::GameObject* infoBackButton = nullptr;
    // Labels localized on waking.
    Korva::GameObject* gameOverTitle = nullptr;
    Korva::GameObject* scoreLabel = nullptr;
    Korva::GameObject* shopLabel = nullptr;
    Korva::GameObject* infoLabel = nullptr;
};

// The built-in objects the content uses, from the built-in resources file; false when one is missing.
bool FindBuiltinAssets(DataBuilder& builder, Assets& assets);
// Textures, sprites, the tile mesh and material, the particle material and the clips, in the shared-assets file
// of "Scrandel". The clips' samples go to the resource file beside it.
void BuildAssets(DataBuilder& builder, BuiltFile& sharedAssets, Assets& assets);
// The kits' resources file, added on first use (null without a main data file), and the listing of a built object
// under its resource path in the main data file's resource manager (false, after a message, without one).
BuiltFile* ResourcesFile(DataBuilder& builder);
bool ListGameResource(DataBuilder& builder, const std::string& path, Object& object);
// The localization sheets as text assets of the resources file, listed under their resource paths.
void BuildLocalizationResources(DataBuilder& builder);

Prefabs BuildPrefabs(BuiltFile& sharedAssets, const Assets& assets);
// The gem's burst (one of the prefabs): 12 shrinking particles stepping through the dot sheet, drifting upwards.
Korva::GameObject& BuildGemEffect(BuiltFile& file, const Assets& assets);
Korva::GameObject& BuildBootScene(BuiltFile& mainData);
PlayScene BuildPlayScene(BuiltFile& level, const Assets& assets, const Prefabs& prefabs);

// The game's data folder: the boot scene "Init" in the main data file (level 0), "Scrandel" in "level0" (level 1),
// their shared assets, the built-in resources and the resources file. False when an input is missing.
bool BuildGame(DataBuilder& builder);

// Helpers shared by the content files.
Korva::GameObject& Tagged(Korva::GameObject& gameObject, const char* tag);
Korva::GameObject& MakeObject(BuiltFile& file, const char* name, Transform* parent,
                              const Vector3f& position = Vector3f::zero,
                              const Vector3f& eulerAngles = Vector3f::zero,
                              const Vector3f& scale = Vector3f::one);
Transform& TransformOf(Korva::GameObject& gameObject);
// Adds a produced component of the class to the game object.
template<class T>
T& AddComponent(BuiltFile& file, Korva::GameObject& gameObject)
{
    T& component = *file.Produce<T>();
    Korva::GameObject::AddComponentInternal(gameObject, component);
    return component;
}
}
