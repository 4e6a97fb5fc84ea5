#pragma once

// The controller of the play scene, on the object tagged "GameController": the state of a run, the score and its
// texts, the common speed of floor and ball, the floor colour, the saved counters, and the start and end of every
// run. The score is held as the shown score plus a random base drawn per run (scoreCryptor).
#include <cstdint>

#include "Game/Kits/ServiceClients.h"
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
struct ScriptList;
struct TextMesh;
struct Material;
}

namespace Game
{
using KorvaEngine::ScriptList;
struct SphereMovement;
struct MoveDownCollider;
struct SoundController;
struct AdScript;

struct GameController : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    // Serialized fields, in declaration order.
    KorvaEngine::GameObject* startFloor;
    BrannocArray* floorCubes; // GameObject[2]: a step along +x, along +z
    KorvaEngine::GameObject* gemPrefab;
    bool moving;
    KorvaEngine::Vector3 lastCubePos;
    int32_t positionCounter;
    ScriptList* cubes; // List<Transform>
    KorvaEngine::Vector3 cubeMovementDir;
    float cubeSpeed;
    bool gameOver;
    int32_t score;
    KorvaEngine::TextMesh* scoreText;
    SphereMovement* playerSphere;
    MoveDownCollider* moveDownCollider;
    int32_t bestScore;
    int32_t gamesPlayed;
    KorvaEngine::TextMesh* bestScoreText;
    KorvaEngine::TextMesh* gamesPlayedText;
    BrannocArray* menuButtons; // GameObject[]
    BrannocArray* gameOverButtons; // GameObject[]
    KorvaEngine::GameObject* titleGO;
    KorvaEngine::GameObject* touchToStartGO;
    KorvaEngine::GameObject* startCollider;
    KorvaEngine::TextMesh* gameOverScoreText;
    KorvaEngine::GameObject* volumeGO;
    bool volumeOn;
    KorvaEngine::TextMesh* infoText;
    KorvaEngine::TextMesh* gameOverBestScoreText;
    KorvaEngine::TextMesh* gameOverBestScoreText2;
    KorvaEngine::GameObject* newHighscoreGO;
    SoundController* soundC;
    bool didReport;
    KorvaEngine::Material* cubeM;
    BrannocArray* cubeColors; // Color[]
    int32_t lastColor;
    int32_t colorCounter;
    BrannocArray* highScoreColors; // Color[4]
    BrannocArray* highScoreBGs; // SpriteRenderer[]
    BrannocArray* highScoreTexts; // TextMesh[]
    int32_t buildWhichFloor;
    int32_t gems;
    int32_t gemsTotal;
    KorvaEngine::TextMesh* gemsCountText;
    KorvaEngine::GameObject* shopPrefab;
    bool shopShowing;
    KorvaEngine::GameObject* newLabel;
    AdScript* adController;
    int32_t scoreCryptor;
    KorvaEngine::GameObject* facebookBtn;
    KorvaEngine::GameObject* videoAdButton;
    // Settings of scene data: the store identifier for the rating page, the store link of the shared text, and the
    // addresses the store buttons open.
    BrannocString* storeID;
    BrannocString* storeLink;
    BrannocString* rateURL;
    BrannocString* moreAppsURL;
    BrannocString* promoGame1URL;
    BrannocString* promoGame2URL;

    void Awake();
    void Start();
    void StartGame();
    void StartMoving();
    void MadeTurn();
    void GemCollected();
    void GameOver();
    void BuildNewGame();
    void ChangeColor();
    void ResetColor();
    void OnColorUpdate(const KorvaEngine::Color& color);
    void SetHighscoreBGColor(bool isHighScore);
    void SaveVariables();
    void OnRatePopUpClose(RatePromptResult result);
    void AddIncentivizedGems(int32_t newGems);

    // The floor: a path of pooled tiles from "MainPool", one unit apart along +x or +z, scrolled while moving.
    void SetUpStartPlatforms();
    void BuildFloor();
    void Update();
    void RemoveFromCubeList(const KorvaEngine::Ref<KorvaEngine::Transform>& toRemove);

    // Menus and screens (Game/Menus/ControllerMenus.cpp). The operations marked "menu" do nothing while moving.
    void OpenShop(); // menu
    void BackFromShop();
    void Info(); // menu
    void BackFromInfo();
    void SoundOnOff();
    void CheckSound();
    void RateBtn(); // menu
    void OpenMoreApps();
    void PromoGameBtn1();
    void PromoGameBtn2();
    void FacebookLike();
    void Leaderboards(); // menu
    void Achievements(); // menu
    void ShareScore();
    void SetGemsPos();

    // The shown score.
    int32_t ShownScore() const { return score - scoreCryptor; }
};

// Two steps, so that the game's classes can name each other in their fields.
void DefineGameController(BrannocImage* image);
void RegisterGameControllerMembers();
// The menu operations and the button coroutines, added to the controller's class.
void RegisterGameControllerMenuMembers(BrannocClass* klass);
}
