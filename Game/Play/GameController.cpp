/*
 * Runs the play scene from one object. Start loads the saved counters and calls StartGame;
 * StartMoving begins a run, MadeTurn and GemCollected raise score and colour counter, and GameOver
 * stops the floor and starts the coroutine that saves and shows results. BuildNewGame returns gems
 * and tiles to the pool and calls StartGame again. The moving flag gates the scrolling and floor
 * growth, and the cubes list is shared by BuildFloor, Update and RemoveFromCubeList. Coroutines
 * are started by registered name, so the strings here and in RegisterGameControllerMembers must
 * agree.
 */
#include "Game/Play/GameController.h"

#include <string>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/Kits/LeanTween.h"
#include "Game/Kits/Pool.h"
#include "Game/Localization/Language.h"
#include "Game/Play/AdScript.h"
#include "Game/Play/MoveDownCollider.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/SphereMovement.h"
#include "Game/Play/MethodThunks.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Shader.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* GameController::s_Class = nullptr;

namespace
{
// These two handles are filled by RegisterGameControllerMembers. ChangeColor, ResetColor and
// SaveVariables build delegates from them, so registration must be finished before any of those
// runs.
BrannocMethod* gOnColorUpdate = nullptr;
BrannocMethod* gOnRatePopUpClose = nullptr;

const char kRateTitle[] = "Do you like Plivet?";
const char kRateMessage[] = "Please be so kind and rate the app! It helps us a lot! Thanks!";
const char kLeaderboard[] = "plivet_leaderBoard";

// The score counters wrap around like the script runtime's int.
int32_t Add(int32_t a, int32_t b)
{
    // Signed overflow is undefined in C++, so the sum is formed unsigned and converted back:
    // 2147483647 plus 1 becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t ControllerLoadInt(const char* key, int32_t defaultValue)
{
    return CryptoPlayerPrefs::GetInt(brannoc::NewString(key), defaultValue);
}
void ControllerSaveInt(const char* key, int32_t value)
{
    CryptoPlayerPrefs::SetInt(brannoc::NewString(key), value);
}

void ShowText(TextMesh* mesh, const std::string& text)
{
    Ref<TextMesh>(mesh)->set_text(text.c_str());
}

// Joins a translated label and a number, so a value of 12 reads as the text for the key followed
// by ": 12".
std::string Counter(const char* key, int32_t value)
{
    return Language::Get(key) + ": " + std::to_string(value);
}

void Submit(const char* achievement)
{
    NativeServices::SubmitAchievement(achievement, 100.0f, true);
}

// Runs in three stages: ads, buttons and the final score at once, saving and the best score after
// 0.5 s, and the ad check 0.2 s later. It is registered as GameOverCoroutine, the name GameOver
// uses to start it.
brannoc::ScriptIterator GameOverSequence(GameController* self)
{
    Ref<GameController> c(self);
    AdMediation::Resume();
    Ref<AdScript> ads(c->adController);
    ads->ShowBanner(true);
    ads->StartCoroutine("CheckVideoAds");
    // Start destroys this button when FacebookLike is stored as 1, so it is tested before use.
    if (Ref<GameObject>(c->facebookBtn))
        Ref<GameObject>(c->facebookBtn)->SetActive(true);
    ShowText(c->gameOverScoreText, std::to_string(c->ShownScore()));
    c->StartCoroutine("MoveGameOverButtonsIn");
    Ref<TextMesh>(c->scoreText)->gameObject()->SetActive(false);
    co_yield WaitForSeconds::New(0.5f);
    // Saving comes before the best score is shown because SaveVariables is what raises bestScore.
    // In the other order a new record would appear with the old number.
    c->SaveVariables();
    ShowText(c->gameOverBestScoreText, Language::Get("BEST_SCORE"));
    ShowText(c->gameOverBestScoreText2, std::to_string(c->bestScore));
    co_yield WaitForSeconds::New(0.2f);
    Ref<AdScript>(c->adController)->CheckAndShowAds();
}

brannoc::ScriptIterator CountScore(GameController* self)
{
    Ref<GameController> c(self);
    // Adds a point every 0.2 s, five a second, on the same score that MadeTurn and GemCollected
    // raise. The flag is read again after each wait, so the loop ends at the first check after
    // GameOver clears it.
    while (c->moving)
    {
        c->score = Add(c->score, 1);
        ShowText(c->scoreText, std::to_string(c->ShownScore()));
        co_yield WaitForSeconds::New(0.2f);
    }
}

// Once a second, sends tiles that have scrolled far behind back to the pool. Unlike
// RemoveFromCubeList it builds no replacement, so the list gets shorter with each tile taken here.
brannoc::ScriptIterator CheckFloorPositions(GameController* self)
{
    Ref<GameController> c(self);
    while (c->moving)
    {
        Ref<ScriptList> list(c->cubes);
        for (int32_t i = 0; i < list->Count();)
        {
            Ref<Transform> tile = list->At<Transform>(i);
            const Vector3 position = tile->position();
            // Both coordinates must be below -4: a tile at x -5 and z 0 stays, one at x -5 and z
            // -4.5 goes.
            if (position.x < -4.0f && position.z < -4.0f)
            {
                PoolManager::Pools["MainPool"]->Despawn(tile);
                // Removal moves the next tile into slot i, so i advances only in the other branch;
                // stepping here as well would skip that tile.
                list->RemoveAt(i);
            }
            else
                ++i;
        }
        co_yield WaitForSeconds::New(1.0f);
    }
}

brannoc::ScriptIterator ChangeColors(GameController* self)
{
    Ref<GameController> c(self);
    // The loop has no exit of its own: it goes on every 2 s until the coroutine is stopped from
    // outside.
    for (;;)
    {
        Ref<SoundController>(c->soundC)->PlaySound("changeColor");
        c->ChangeColor();
        co_yield WaitForSeconds::New(2.0f);
    }
}
}

void GameController::Awake()
{
    // The ad script sits on the same object. It is fetched here because StartMoving, BuildNewGame
    // and the game over coroutine use adController without looking it up.
    adController = transform()->GetComponent<AdScript>().Get();
}

void GameController::Start()
{
    if (ControllerLoadInt("FacebookLike", 0) == 1)
        Object::Destroy(facebookBtn);
    NativeServices::SignIn();
    // The casts matter, as integer division would give 0 on a portrait screen. A 720 by 1280
    // screen gives 0.5625 and gets the size 6.5; 800 by 1280 gives exactly 0.625 and keeps the
    // size of the scene.
    if (static_cast<float>(Screen::width()) / static_cast<float>(Screen::height()) < 0.625f)
        Camera::main()->set_orthographicSize(6.5f);
    playerSphere = GameObject::FindGameObjectWithTag("Player")->GetComponent<SphereMovement>().Get();
    moveDownCollider = GameObject::FindGameObjectWithTag("MoveDownCollider")->GetComponent<MoveDownCollider>().Get();
    soundC = GameObject::FindGameObjectWithTag("SoundController")->GetComponent<SoundController>().Get();
    Application::set_targetFrameRate(60);
    // The three counters must be loaded before SaveVariables below, which writes games played and
    // gems back. Saving first would replace the stored totals with whatever the fields held.
    gemsTotal = ControllerLoadInt("Gems", 0);
    gamesPlayed = ControllerLoadInt("GamesPlayed", 0);
    bestScore = ControllerLoadInt("BestScore", 0);
    SaveVariables();
    ShowText(gamesPlayedText, Counter("GAMES_PLAYED", gamesPlayed));
    ShowText(bestScoreText, Counter("BEST_SCORE", bestScore));
    StartGame();
    ResetColor();
    CheckSound();
    Ref<SphereMovement> ball(playerSphere);
    LeanTween::moveLocalY(ball->gameObject(), ball->transform()->position().y, 1.0f)->setEase(EaseType::easeInOutSine);
    if (ControllerLoadInt("ShowedNewLabel", 0) == 1)
        Object::Destroy(newLabel);
}

void GameController::StartGame()
{
    // Expects an empty cubes list, which the constructor provides for the first game and
    // BuildNewGame for later ones. The start tiles go in first because BuildFloor continues from
    // the last tile in the list.
    SetUpStartPlatforms();
    StartCoroutine("MoveButtonsIn");
    positionCounter = 0;
    // With the two start tiles this makes 45, the number of tiles that Update scrolls.
    for (int i = 0; i < 43; ++i)
        BuildFloor();
    // The upper bound is exclusive, so the base lies in 1 to 99. With a base of 37 the score field
    // starts at 37 and shows 0; after one turn it holds 38 and shows 1.
    scoreCryptor = Random::Range(1, 100);
    score = scoreCryptor;
    ShowText(scoreText, "0");
    colorCounter = 0;
    Ref<GameObject>(newHighscoreGO)->SetActive(false);
}

void GameController::StartMoving()
{
    Ref<AdScript> ads(adController);
    ads->gameCounter = Add(ads->gameCounter, 1);
    Ref<SoundController>(soundC)->PlaySound("menuClick");
    AdMediation::Pause();
    Ref<GameObject>(startCollider)->SetActive(false);
    StartCoroutine("MoveButtonsOut");
    // The new count exists only in memory until the game over coroutine calls SaveVariables.
    gamesPlayed = Add(gamesPlayed, 1);
    moving = true;
    gameOver = false;
    Ref<SphereMovement>(playerSphere)->SetMoving();
    // Each run starts at this speed again, undoing what MadeTurn added during the run before.
    cubeSpeed = 2.2f;
    Ref<TextMesh>(scoreText)->gameObject()->SetActive(true);
    ads->ShowBanner(false);
}

void GameController::MadeTurn()
{
    // Read before the point for this turn is added, so the speed test below sees the old score,
    // and the text adds the 1 itself.
    const int32_t shown = ShownScore();
    if (shown >= 50)
    {
        // From 50 points on each turn adds 0.005, so going from 2.2 to 2.7 takes about 100 turns.
        // A step may pass 2.7 slightly; the next turn then sets it back to the limit.
        if (cubeSpeed < 2.7f)
            cubeSpeed += 0.005f;
        else
            cubeSpeed = 2.7f;
        // The ball gets the same speed as the floor; if only one of them changed, the two would
        // drift apart.
        Ref<SphereMovement>(playerSphere)->speed = cubeSpeed;
    }
    score = Add(score, 1);
    ShowText(scoreText, std::to_string(Add(shown, 1)));
    colorCounter = Add(colorCounter, 1);
    // The colour changes once 50 points have gathered since the last change, counting turns and
    // gems together.
    if (colorCounter >= 50)
    {
        ChangeColor();
        colorCounter = 0;
    }
}

void GameController::GemCollected()
{
    // A gem is worth two points but counts as one gem. It waits in gems until SaveVariables moves
    // it into the saved total.
    score = Add(score, 2);
    ShowText(scoreText, std::to_string(ShownScore()));
    gems = Add(gems, 1);
    colorCounter = Add(colorCounter, 2);
    // Steps of two can jump over the limit, as 49 plus 2 gives 51, so the test is not for
    // equality. The surplus is dropped by the reset to 0.
    if (colorCounter >= 50)
    {
        ChangeColor();
        colorCounter = 0;
    }
}

void GameController::GameOver()
{
    // Clearing this flag first stops the scrolling in Update, keeps RemoveFromCubeList from
    // building more floor and lets the loops that test it run out.
    moving = false;
    gameOver = true;
    StartCoroutine("GameOverCoroutine");
    // Cancels tile removals that are still waiting. Tiles already dropping stay in the list until
    // BuildNewGame clears it.
    Ref<MoveDownCollider>(moveDownCollider)->StopCoroutine("MoveAndDespawn");
    ResetColor();
}

void GameController::BuildNewGame()
{
    Ref<SoundController>(soundC)->PlaySound("menuClick");
    Ref<GameObject>(videoAdButton)->SetActive(false);
    Ref<AdScript>(adController)->StopCoroutine("CheckVideoAds");
    StartCoroutine("MoveGameOverButtonsOut");
    if (Ref<GameObject>(facebookBtn))
        Ref<GameObject>(facebookBtn)->SetActive(false);
    // Clearing only empties the list and returns nothing to the pool, which is why gems and tiles
    // are looked up by tag below.
    Ref<ScriptList>(cubes)->Clear();
    Ref<GameObject>(startCollider)->SetActive(true);
    // Matches the second start tile. BuildFloor falls back on this position only when the list is
    // empty.
    lastCubePos = Vector3(4.0f, 0.0f, 5.0f);

    Ref<SpawnPool> pool = PoolManager::Pools["MainPool"];
    BrannocArray* gemObjects = GameObject::FindGameObjectsWithTag("gem");
    for (int32_t i = 0; i < ArrayLength(gemObjects); ++i)
    {
        Ref<Transform> gem = ArrayRef<GameObject>(gemObjects, i)->transform();
        // BuildFloor makes a gem the child of its tile. It is moved up to the tile's own parent
        // before the tiles are despawned, so that no tile goes into the pool with a gem still
        // attached. The gem must have a parent here.
        gem->set_parent(gem->parent()->parent());
        pool->Despawn(gem);
    }
    BrannocArray* tiles = GameObject::FindGameObjectsWithTag("floorCube");
    for (int32_t i = 0; i < ArrayLength(tiles); ++i)
    {
        try
        {
            pool->Despawn(ArrayRef<GameObject>(tiles, i)->transform());
        }
        catch (const brannoc::ScriptException&)
        {
            // One tile that cannot go back does not keep the others out of the pool.
        }
    }
    Ref<SphereMovement>(playerSphere)->SetGameStarted();
    // Comes last because it needs the cleared list and spawns from the same pool that the old
    // tiles have just gone back to.
    StartGame();
}

void GameController::ChangeColor()
{
    Ref<SoundController>(soundC)->PlaySound("changeColor");
    const int32_t length = ArrayLength(cubeColors);
    // The draw covers 1..length - 1 and must find an index other than the current one.
    bool drawable = false;
    // With two colours and lastColor 1, the only candidate is 1 itself, so nothing can be drawn.
    // The drawing loop below would then never end; returning here leaves lastColor and the
    // material as they are.
    for (int32_t i = 1; i < length && !drawable; ++i)
        drawable = i != lastColor;
    if (!drawable)
    {
        Debug::LogError(brannoc::NewString(
            ("The floor palette holds no colour to change to (" + std::to_string(length) + " colours)").c_str()));
        return;
    }
    int32_t index = lastColor;
    // Draws again until the index differs from the last one. Index 0 is never drawn, since it is
    // the colour ResetColor fades to.
    while (index == lastColor)
        index = Random::Range(1, length);
    lastColor = index;
    Ref<Material> material(cubeM);
    // The fade starts from the colour the material has now, so a change during an earlier fade
    // does not jump. OnColorUpdate receives the values in between over 0.4 s.
    LeanTween::value(gameObject(), brannoc::NewDelegate(LeanTween::s_ColorCallbackClass, gOnColorUpdate, this),
                     material->color(), ArrayValue<Color>(cubeColors, index), 0.4f);
}

void GameController::ResetColor()
{
    Ref<Material> material(cubeM);
    // Fades to entry 0, so the palette needs at least one colour. lastColor is left alone, and the
    // next ChangeColor still avoids the colour drawn before the reset.
    LeanTween::value(gameObject(), brannoc::NewDelegate(LeanTween::s_ColorCallbackClass, gOnColorUpdate, this),
                     material->color(), ArrayValue<Color>(cubeColors, 0), 0.4f);
}

void GameController::OnColorUpdate(const Color& color)
{
    Ref<Material>(cubeM)->set_color(color);
}

void GameController::SetHighscoreBGColor(bool isHighScore)
{
    // Entries 0 and 1 colour the backgrounds for a record and for an ordinary result, 2 and 3 the
    // texts, so highScoreColors must hold four entries.
    for (int32_t i = 0; i < ArrayLength(highScoreBGs); ++i)
        ArrayRef<SpriteRenderer>(highScoreBGs, i)->set_color(ArrayValue<Color>(highScoreColors, isHighScore ? 0 : 1));
    for (int32_t i = 0; i < ArrayLength(highScoreTexts); ++i)
        ArrayRef<TextMesh>(highScoreTexts, i)->set_color(ArrayValue<Color>(highScoreColors, isHighScore ? 2 : 3));
}

void GameController::SaveVariables()
{
    const int32_t shown = ShownScore();
    ControllerSaveInt("GamesPlayed", gamesPlayed);
    // Moves the gems of the run into the total and then zeroes them, so a second call adds
    // nothing: a total of 10 with 3 new gems is saved as 13, and stays 13 on the next call.
    gemsTotal = Add(gemsTotal, gems);
    ControllerSaveInt("Gems", gemsTotal);
    gems = 0;
    ShowText(gemsCountText, std::to_string(gemsTotal));
    SetGemsPos();
    // The prompt needs more than 100 points and a ShowPopup value of 1, which is also the default
    // when nothing is stored. A null storeID is passed as an empty string.
    if (shown > 100 && ControllerLoadInt("ShowPopup", 1) == 1)
        NativeServices::ShowRatePrompt(
            kRateTitle, kRateMessage, storeID != nullptr ? brannoc::ToUTF8(storeID).c_str() : "",
            brannoc::NewDelegate(NativeServices::s_RatePromptCallbackClass, gOnRatePopUpClose, this));
    bool newBest = false;
    // The comparison is strict, so equalling the best score is not a new record and leaves the
    // label hidden by StartGame.
    if (bestScore < shown)
    {
        bestScore = shown;
        ControllerSaveInt("BestScore", shown);
        Ref<GameObject>(newHighscoreGO)->SetActive(true);
        newBest = true;
    }
    SetHighscoreBGColor(newBest);
    ShowText(gamesPlayedText, Counter("GAMES_PLAYED", gamesPlayed));
    ShowText(bestScoreText, Counter("BEST_SCORE", bestScore));
    // Everything above is local and happens in any case. A score of 0 or a player who is not
    // signed in ends the method here, before any service is called.
    if (shown == 0)
        return;
    if (!NativeServices::IsSignedIn())
        return;
    // The score is sent in hundredths: 137 goes out as 1.37.
    NativeServices::SubmitScore(kLeaderboard, static_cast<double>(shown) / 100.0);
    // The tests are nested, so a higher score also submits the lower steps: 124 gives the first
    // one only, 125 the first two, and 1000 all four.
    if (shown >= 50)
    {
        Submit("50orBetter");
        if (shown > 124)
        {
            Submit("125orBetter");
            if (shown >= 250)
            {
                Submit("250orBetter");
                if (shown >= 1000)
                    Submit("1000orBetter");
            }
        }
    }
    // didReport keeps this to one submission in the life of the controller; it is not among the
    // values saved here.
    if (gamesPlayed >= 1000 && !didReport)
    {
        didReport = true;
        Submit("1000Rounds");
    }
}

void GameController::OnRatePopUpClose(RatePromptResult result)
{
    // Any other result leaves ShowPopup unchanged, so the question comes back at a later save with
    // more than 100 points.
    if (result == RatePromptResult::Rated || result == RatePromptResult::Declined)
        ControllerSaveInt("ShowPopup", 0);
}

void GameController::AddIncentivizedGems(int32_t newGems)
{
    // Goes straight into the total and is stored at once, without passing through gems, so
    // SaveVariables does not count it again.
    gemsTotal = Add(gemsTotal, newGems);
    ControllerSaveInt("Gems", gemsTotal);
    ShowText(gemsCountText, std::to_string(gemsTotal));
}

void GameController::SetUpStartPlatforms()
{
    Ref<SpawnPool> pool = PoolManager::Pools["MainPool"];
    Ref<ScriptList> list(cubes);
    // The order counts: the tile at x 4 and z 5 must be last, since BuildFloor places the next
    // tile one unit from the last entry.
    list->Add(pool->Spawn(Ref<GameObject>(startFloor), Vector3(1.0f, 0.0f, 3.0f), Quaternion::identity()).Get());
    list->Add(
        pool->Spawn(ArrayRef<GameObject>(floorCubes, 0), Vector3(4.0f, 0.0f, 5.0f), Quaternion::identity()).Get());
}

void GameController::BuildFloor()
{
    Ref<ScriptList> list(cubes);
    // The last tile is asked for its present position because the floor scrolls during a run, and
    // a remembered position would leave a gap.
    Vector3 position = list->Count() > 0 ? list->At<Transform>(list->Count() - 1)->position() : lastCubePos;
    const int32_t r = Random::Range(0, 2);
    // positionCounter is the number of x steps minus z steps and stays between -5 and 3. At 3
    // neither condition holds, so z follows; at -5 either draw gives x. In between, 0 means x and
    // 1 means z, which keeps the path from wandering far to one side.
    if ((r == 0 && positionCounter < 3) || (r == 1 && positionCounter <= -5))
    {
        position.x += 1.0f;
        positionCounter = Add(positionCounter, 1);
        buildWhichFloor = 0;
    }
    else
    {
        position.z += 1.0f;
        positionCounter = Sub(positionCounter, 1);
        buildWhichFloor = 1;
    }
    lastCubePos = position;
    Ref<SpawnPool> pool = PoolManager::Pools["MainPool"];
    Ref<Transform> tile =
        pool->Spawn(ArrayRef<GameObject>(floorCubes, buildWhichFloor), position, Quaternion::identity());
    list->Add(tile.Get());
    // One of five equally likely draws, so on average every fifth tile carries a gem.
    if (Random::Range(0, 5) == 0)
    {
        Ref<Transform> gem = pool->Spawn(Ref<GameObject>(gemPrefab),
                                         Vector3(position.x, position.y + 1.4f, position.z), Quaternion::identity());
        // As a child of the tile the gem scrolls along with it and needs no entry in the list.
        gem->set_parent(tile);
    }
}

void GameController::Update()
{
    if (!moving)
        return;
    Ref<ScriptList> list(cubes);
    // The floor holds 45 tiles during a run; fewer (tiles taken out without replacement) scroll as they are.
    const int32_t count = list->Count() < 45 ? list->Count() : 45;
    // An empty entry is passed over. At speed 2.2 and 60 frames a second, a unit-length direction
    // moves a tile about 0.037 units per frame.
    for (int32_t i = 0; i < count; ++i)
        if (Ref<Transform> tile = list->At<Transform>(i))
            tile->Translate(cubeMovementDir * cubeSpeed * Time::deltaTime());
}

void GameController::RemoveFromCubeList(const Ref<Transform>& toRemove)
{
    // Removing before building keeps a full floor at 45 tiles; a 46th would lie beyond the range
    // that Update scrolls. After game over the list only shrinks.
    Ref<ScriptList>(cubes)->Remove(toRemove.Get());
    if (moving)
        BuildFloor();
}

namespace
{
BrannocObject* ControllerCtor(BrannocObject* self, void**)
{
    GameController* c = static_cast<GameController*>(self);
    // Sets the starting values that are not zero and creates the list, which must exist before
    // Start reaches SetUpStartPlatforms.
    c->lastCubePos = Vector3(4.0f, 0.0f, 5.0f);
    c->gameOver = true;
    c->volumeOn = true;
    c->lastColor = 0;
    c->cubes = ScriptList::New(Transform::s_Class);
    return nullptr;
}
BrannocObject* OnColorUpdateThunk(BrannocObject* self, void** args)
{
    // Value arguments arrive as pointers to the value and are dereferenced, while an object
    // argument, as in RemoveFromCubeListThunk, is the object pointer itself.
    static_cast<GameController*>(self)->OnColorUpdate(*static_cast<Color*>(args[0]));
    return nullptr;
}
BrannocObject* SetHighscoreBGColorThunk(BrannocObject* self, void** args)
{
    static_cast<GameController*>(self)->SetHighscoreBGColor(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}
BrannocObject* OnRatePopUpCloseThunk(BrannocObject* self, void** args)
{
    static_cast<GameController*>(self)->OnRatePopUpClose(*static_cast<RatePromptResult*>(args[0]));
    return nullptr;
}
BrannocObject* AddIncentivizedGemsThunk(BrannocObject* self, void** args)
{
    static_cast<GameController*>(self)->AddIncentivizedGems(*static_cast<int32_t*>(args[0]));
    return nullptr;
}
BrannocObject* RemoveFromCubeListThunk(BrannocObject* self, void** args)
{
    static_cast<GameController*>(self)->RemoveFromCubeList(Ref<Transform>(static_cast<Transform*>(args[0])));
    return nullptr;
}

// Takes the offset from the member pointer, so moving a member in the struct needs no change here.
// The runtime type is passed separately and has to match the member by hand.
template<class M>
void Field(BrannocClass* klass, const char* name, BrannocClass* type, M GameController::*member)
{
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}
BrannocClass* ControllerArrayOf(BrannocClass* element)
{
    return brannoc_array_class_get(element, 1);
}
}

void RegisterGameControllerMembers()
{
    // The class pointers of the other scripts named as field types, such as SphereMovement and
    // AdScript, must be set before this runs, as well as the controller's own.
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* k = GameController::s_Class;
    BrannocClass* go = GameObject::s_Class;
    BrannocClass* text = TextMesh::s_Class;
    using C = GameController;
    Field(k, "startFloor", go, &C::startFloor);
    Field(k, "floorCubes", ControllerArrayOf(go), &C::floorCubes);
    Field(k, "gemPrefab", go, &C::gemPrefab);
    Field(k, "moving", core.Boolean, &C::moving);
    Field(k, "lastCubePos", Vector3::s_Class, &C::lastCubePos);
    Field(k, "positionCounter", core.Int32, &C::positionCounter);
    Field(k, "cubes", brannoc::GenericListClass(Transform::s_Class), &C::cubes);
    Field(k, "cubeMovementDir", Vector3::s_Class, &C::cubeMovementDir);
    Field(k, "cubeSpeed", core.Single, &C::cubeSpeed);
    Field(k, "gameOver", core.Boolean, &C::gameOver);
    Field(k, "score", core.Int32, &C::score);
    Field(k, "scoreText", text, &C::scoreText);
    Field(k, "playerSphere", SphereMovement::s_Class, &C::playerSphere);
    Field(k, "moveDownCollider", MoveDownCollider::s_Class, &C::moveDownCollider);
    Field(k, "bestScore", core.Int32, &C::bestScore);
    Field(k, "gamesPlayed", core.Int32, &C::gamesPlayed);
    Field(k, "bestScoreText", text, &C::bestScoreText);
    Field(k, "gamesPlayedText", text, &C::gamesPlayedText);
    Field(k, "menuButtons", ControllerArrayOf(go), &C::menuButtons);
    Field(k, "gameOverButtons", ControllerArrayOf(go), &C::gameOverButtons);
    Field(k, "titleGO", go, &C::titleGO);
    Field(k, "touchToStartGO", go, &C::touchToStartGO);
    Field(k, "startCollider", go, &C::startCollider);
    Field(k, "gameOverScoreText", text, &C::gameOverScoreText);
    Field(k, "volumeGO", go, &C::volumeGO);
    Field(k, "volumeOn", core.Boolean, &C::volumeOn);
    Field(k, "infoText", text, &C::infoText);
    Field(k, "gameOverBestScoreText", text, &C::gameOverBestScoreText);
    Field(k, "gameOverBestScoreText2", text, &C::gameOverBestScoreText2);
    Field(k, "newHighscoreGO", go, &C::newHighscoreGO);
    Field(k, "soundC", SoundController::s_Class, &C::soundC);
    Field(k, "didReport", core.Boolean, &C::didReport);
    Field(k, "cubeM", Material::s_Class, &C::cubeM);
    Field(k, "cubeColors", ControllerArrayOf(Color::s_Class), &C::cubeColors);
    Field(k, "lastColor", core.Int32, &C::lastColor);
    Field(k, "colorCounter", core.Int32, &C::colorCounter);
    Field(k, "highScoreColors", ControllerArrayOf(Color::s_Class), &C::highScoreColors);
    Field(k, "highScoreBGs", ControllerArrayOf(SpriteRenderer::s_Class), &C::highScoreBGs);
    Field(k, "highScoreTexts", ControllerArrayOf(text), &C::highScoreTexts);
    Field(k, "buildWhichFloor", core.Int32, &C::buildWhichFloor);
    Field(k, "gems", core.Int32, &C::gems);
    Field(k, "gemsTotal", core.Int32, &C::gemsTotal);
    Field(k, "gemsCountText", text, &C::gemsCountText);
    Field(k, "shopPrefab", go, &C::shopPrefab);
    Field(k, "shopShowing", core.Boolean, &C::shopShowing);
    Field(k, "newLabel", go, &C::newLabel);
    Field(k, "adController", AdScript::s_Class, &C::adController);
    Field(k, "scoreCryptor", core.Int32, &C::scoreCryptor);
    Field(k, "facebookBtn", go, &C::facebookBtn);
    Field(k, "videoAdButton", go, &C::videoAdButton);
    Field(k, "storeID", core.String, &C::storeID);
    Field(k, "storeLink", core.String, &C::storeLink);
    Field(k, "rateURL", core.String, &C::rateURL);
    Field(k, "moreAppsURL", core.String, &C::moreAppsURL);
    Field(k, "promoGame1URL", core.String, &C::promoGame1URL);
    Field(k, "promoGame2URL", core.String, &C::promoGame2URL);

    BrannocType* enumerator = brannoc_class_get_type(core.IEnumerator);
    brannoc::AddMethod(k, {.name = ".ctor", .thunk = &ControllerCtor});
    brannoc::AddMethod(k, {.name = "Awake", .thunk = &Thunk<&C::Awake>});
    brannoc::AddMethod(k, {.name = "Start", .thunk = &Thunk<&C::Start>});
    brannoc::AddMethod(k, {.name = "StartGame", .thunk = &Thunk<&C::StartGame>});
    brannoc::AddMethod(k, {.name = "StartMoving", .thunk = &Thunk<&C::StartMoving>});
    brannoc::AddMethod(k, {.name = "MadeTurn", .thunk = &Thunk<&C::MadeTurn>});
    brannoc::AddMethod(k, {.name = "GemCollected", .thunk = &Thunk<&C::GemCollected>});
    brannoc::AddMethod(k, {.name = "GameOver", .thunk = &Thunk<&C::GameOver>});
    brannoc::AddMethod(k, {.name = "BuildNewGame", .thunk = &Thunk<&C::BuildNewGame>});
    brannoc::AddMethod(k, {.name = "ChangeColor", .thunk = &Thunk<&C::ChangeColor>});
    brannoc::AddMethod(k, {.name = "ResetColor", .thunk = &Thunk<&C::ResetColor>});
    brannoc::AddMethod(k, {.name = "SaveVariables", .thunk = &Thunk<&C::SaveVariables>});
    brannoc::AddMethod(k, {.name = "SetUpStartPlatforms", .thunk = &Thunk<&C::SetUpStartPlatforms>});
    brannoc::AddMethod(k, {.name = "BuildFloor", .thunk = &Thunk<&C::BuildFloor>});
    // The returned handle is kept for the colour delegates; the same goes for OnRatePopUpClose
    // below.
    gOnColorUpdate = brannoc::AddMethod(k, {.name = "OnColorUpdate",
                                            .thunk = &OnColorUpdateThunk,
                                            .parameters = {brannoc_class_get_type(Color::s_Class)}});
    brannoc::AddMethod(k, {.name = "SetHighscoreBGColor",
                           .thunk = &SetHighscoreBGColorThunk,
                           .parameters = {brannoc_class_get_type(core.Boolean)}});
    gOnRatePopUpClose = brannoc::AddMethod(
        k, {.name = "OnRatePopUpClose",
            .thunk = &OnRatePopUpCloseThunk,
            .parameters = {brannoc_class_get_type(NativeServices::s_RatePromptResultClass)}});
    brannoc::AddMethod(k, {.name = "AddIncentivizedGems",
                           .thunk = &AddIncentivizedGemsThunk,
                           .parameters = {brannoc_class_get_type(core.Int32)}});
    brannoc::AddMethod(k, {.name = "RemoveFromCubeList",
                           .thunk = &RemoveFromCubeListThunk,
                           .parameters = {brannoc_class_get_type(Transform::s_Class)}});
    brannoc::AddMethod(k, {.name = "GameOverCoroutine", .thunk = &CoroutineThunk<&GameOverSequence>, .returnType = enumerator});
    brannoc::AddMethod(k, {.name = "CountScore", .thunk = &CoroutineThunk<&CountScore>, .returnType = enumerator});
    brannoc::AddMethod(k, {.name = "Update", .thunk = &Thunk<&C::Update>});
    brannoc::AddMethod(
        k, {.name = "CheckFloorPositions", .thunk = &CoroutineThunk<&CheckFloorPositions>, .returnType = enumerator});
    brannoc::AddMethod(k, {.name = "ChangeColors", .thunk = &CoroutineThunk<&ChangeColors>, .returnType = enumerator});
    // The controller has further members registered there, on the same class.
    RegisterGameControllerMenuMembers(k);
}

void DefineGameController(BrannocImage* image)
{
    // The size is that of the C++ struct, so an object the runtime allocates has room for the
    // fields registered by offset.
    GameController::s_Class = brannoc::DefineClass(
        image, {.name = "GameController", .parent = DizeVevozidez::s_Class, .size = sizeof(GameController)});
}
}
