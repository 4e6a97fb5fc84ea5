// The game controller and the advertisement schedule over a play scene built in code: start-up, runs, game overs
// and new games over simulated frames, read back from the objects, the preferences and the services journal.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/Kits/Pool.h"
#include "Game/Play/MoveDownCollider.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SphereMovement.h"
#include "GameControllerTestSupport.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "Platform/Services/Services.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace KE = KorvaEngine;
using KE::Ref;
using Strings = std::vector<std::string>;

namespace
{
// Compares whole lines, so a journal entry with other arguments does not count as a match.
bool Contains(const Strings& lines, const std::string& line)
{
    for (const std::string& each : lines)
        if (each == line)
            return true;
    return false;
}

// rfind with position 0 can match only at the start of a line, which makes it a prefix test.
// "RatePrompt" thus counts prompts whatever text follows it.
int CountPrefix(const Strings& lines, const std::string& prefix)
{
    int count = 0;
    for (const std::string& each : lines)
        count += each.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// The checks are non-fatal, so one failure still reports the other channels; `what` tells which
// call of the helper failed.
void ExpectColor(const KE::Color& expected, const KE::Color& actual, const char* what)
{
    EXPECT_FLOAT_EQ(expected.r, actual.r) << what;
    EXPECT_FLOAT_EQ(expected.g, actual.g) << what;
    EXPECT_FLOAT_EQ(expected.b, actual.b) << what;
    EXPECT_FLOAT_EQ(expected.a, actual.a) << what;
}

class ControllerTest : public GameControllerTest
{
protected:
    // Looks the controller up through m_Controller on each call. A test that destroys its objects
    // and builds a second scene has to call this again, since a reference taken before belongs to
    // the earlier controller.
    Game::GameController& C() { return *m_Controller.Get(); }
    Game::SphereMovement& Ball() { return *m_Ball->GetComponent<Game::SphereMovement>().Get(); }

    // The scene, its first frame (Start) and the journal and sounds cleared.
    void StartScene(int width = 768, int height = 1024, int palette = 4)
    {
        BuildScene(width, height, palette);
        Step();
        // Drops what start-up wrote, but the advertisement start comes 0.2 s later and still lands
        // in the journal. Tests that compare the whole journal over a longer stretch run past it
        // and take the journal once more.
        TakeJournal();
        TakeSounds();
    }
    // A game over and the whole sequence after it, without a rewarded-video offer (a draw of 10).
    void EndRun()
    {
        // The forced value covers just the generator's next output, so it is set right before the
        // game over that leads to the draw.
        ForceNextRandom(0);
        C().GameOver();
        // 60 frames, enough for the save after 0.5 s (frame 30) and the advertisement schedule 0.2
        // s later (frame 42).
        Run(1.0f);
    }
    // An instance of "MainPool" from an inactive prefab of the name and tag, with a box collider.
    Ref<KE::GameObject> SpawnFromPool(const char* name, const char* tag)
    {
        Ref<KE::GameObject> prefab = NewObject(name, tag);
        // The collider goes on before the spawn so that the copy has one too; the falling-tile
        // coroutine is started with the tile's collider.
        prefab->AddComponent<KE::BoxCollider>();
        prefab->SetActive(false);
        return m_Pool->Spawn(prefab, KE::Vector3(4, 0, 5), KE::Quaternion::identity())->gameObject();
    }
};

// ---- Start-up

TEST_F(ControllerTest, FreshStartShowsZeroCountersAndAFloorAtPaletteColourZero)
{
    StartScene();
    Game::GameController& c = C();
    EXPECT_EQ("Games played: 0", Text(c.gamesPlayedText));
    EXPECT_EQ("Best score: 0", Text(c.bestScoreText));
    EXPECT_EQ("0", Text(c.gemsCountText));
    EXPECT_EQ("0", Text(c.scoreText));
    EXPECT_EQ(0, c.ShownScore());
    // The shown score is `score` minus this offset, so tests set a score as scoreCryptor plus the
    // points wanted and never as a bare number.
    EXPECT_GE(c.scoreCryptor, 1);
    EXPECT_LE(c.scoreCryptor, 99);
    // The idle state before a first run is gameOver true with moving false; StartMoving turns both
    // round.
    EXPECT_TRUE(c.gameOver);
    EXPECT_FALSE(c.moving);
    EXPECT_EQ(60, GetTargetFrameRate());
    EXPECT_FLOAT_EQ(5.0f, m_Camera->orthographicSize()) << "768x1024 keeps the scene's camera";
    EXPECT_FALSE(Ref<KE::GameObject>(c.newHighscoreGO)->activeSelf());
    // A Ref converts to false once its object is destroyed. This checks that the button exists,
    // not that it is active.
    EXPECT_TRUE(Ref<KE::GameObject>(c.facebookBtn));
    EXPECT_TRUE(Ref<KE::GameObject>(c.newLabel));
    // The default of -1 tells a saved 0 from a key that was never written.
    EXPECT_EQ(0, SavedInt("GamesPlayed", -1)) << "saved again at start-up";
    EXPECT_EQ(0, SavedInt("Gems", -1));
    Run(0.5f);
    ExpectColor(m_Palette[0], m_Material->color(), "reset tween over");
    const Strings journal = TakeJournal();
    EXPECT_EQ(0, CountPrefix(journal, "RatePrompt"));
    EXPECT_EQ(0, CountPrefix(journal, "GameService.Submit"));
    EXPECT_TRUE(Contains(journal, "Ads.Start publisher-id-length 32 flags 0")) << "after 0.2 s";
}

TEST_F(ControllerTest, StartUpReadsTheSavedStateAndTheScreen)
{
    struct Case
    {
        const char* what;
        int width, height;
        const char* key;
        int32_t value;
    };
    // Each case differs from a plain start in one point. The labels also select the expectations
    // below, so renaming one changes what is checked.
    const Case cases[] = {
        {"tall screen", 640, 1136, nullptr, 0},
        {"liked", 768, 1024, "FacebookLike", 1},
        {"badge seen", 768, 1024, "ShowedNewLabel", 1},
        {"saved counters", 768, 1024, "GamesPlayed", 7},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // Saved before the scene is built because the controller reads its state in the first
        // frame.
        if (k.key != nullptr)
            SaveInt(k.key, k.value);
        StartScene(k.width, k.height);
        Game::GameController& c = C();
        EXPECT_FLOAT_EQ(k.height == 1136 ? 6.5f : 5.0f, m_Camera->orthographicSize());
        EXPECT_EQ(std::string(k.what) == "liked", !Ref<KE::GameObject>(c.facebookBtn));
        EXPECT_EQ(std::string(k.what) == "badge seen", !Ref<KE::GameObject>(c.newLabel));
        EXPECT_EQ(std::string(k.what) == "saved counters" ? "Games played: 7" : "Games played: 0",
                  Text(c.gamesPlayedText));
        // The cases share one test, so the scene and the preferences are emptied by hand.
        // Otherwise the saved like of one case would still remove the button in the next.
        DestroyAllGameObjects();
        ::PlayerPrefs::DeleteAll();
    }
}

TEST_F(ControllerTest, ACorruptSavedBestScoreStartsAtZero)
{
    const std::u16string hashed = Game::CryptoPlayerPrefs::hashedKey(u"BestScore");
    // Writes plain text under the hashed key, past the encrypting layer, so that reading the best
    // score meets a value that layer did not write.
    KE::PlayerPrefs::SetString(brannoc::NewString(hashed), brannoc::NewString("not a stored value"));
    LogCapture log;
    StartScene();
    EXPECT_EQ("Best score: 0", Text(C().bestScoreText));
    EXPECT_EQ("0", Text(C().scoreText)) << "the start-up went on to the floor";
}

// ---- Score and speed

TEST_F(ControllerTest, TurnsAndGemsScoreAboveTheRunsBase)
{
    // Several seeds give the run different score offsets; the texts have to come out the same for
    // all of them.
    for (uint32_t seed : {1u, 2u, 77u, 4096u})
    {
        SCOPED_TRACE(seed);
        SeedRandom(seed);
        StartScene();
        Game::GameController& c = C();
        c.StartMoving();
        EXPECT_EQ("0", Text(c.scoreText));
        // A run starts with the score equal to the offset, which shows as 0. A turn then adds 1
        // and a gem 2, hence 3 after one of both.
        EXPECT_EQ(c.scoreCryptor, c.score);
        c.MadeTurn();
        EXPECT_EQ("1", Text(c.scoreText));
        c.GemCollected();
        EXPECT_EQ("3", Text(c.scoreText));
        EXPECT_EQ(3, c.ShownScore());
        EXPECT_EQ(1, c.gems);
        EXPECT_EQ(0, SavedInt("Gems")) << "gems reach the balance at the save";
        c.SaveVariables();
        EXPECT_EQ(1, SavedInt("Gems"));
        // The save moves the run's gems into the balance and clears the counter, so a second save
        // does not add the same gems again.
        EXPECT_EQ(0, c.gems);
        EXPECT_EQ("1", Text(c.gemsCountText));
        DestroyAllGameObjects();
        ::PlayerPrefs::DeleteAll();
    }
}

TEST_F(ControllerTest, SpeedRisesFromAShownFiftyAndSettlesAtExactly2Point7)
{
    StartScene();
    Game::GameController& c = C();
    c.StartMoving();
    EXPECT_FLOAT_EQ(2.2f, c.cubeSpeed);
    EXPECT_FLOAT_EQ(2.2f, Ball().speed);
    // Turns add one point each, so this loop ends at a shown score of exactly 50, the last one
    // without a rise.
    for (int turn = 1; turn <= 50; ++turn)
        c.MadeTurn();
    EXPECT_EQ(2.2f, c.cubeSpeed) << "50 turns";
    c.MadeTurn();
    EXPECT_EQ(2.2f + 0.005f, c.cubeSpeed) << "the 51st";
    // Adds up in float, one step at a time, as the exact comparison below needs. A single 2.2f +
    // 100 * 0.005f could round differently from the controller's running sum.
    float expected = 2.2f + 0.005f;
    // Covers turns 52 to 150. The hundred increments add a nominal 0.5, but rounding takes the sum
    // to about 2.700011, just over the limit.
    for (int increment = 2; increment <= 100; ++increment)
    {
        c.MadeTurn();
        expected += 0.005f;
        ASSERT_EQ(expected, c.cubeSpeed) << increment;
        ASSERT_EQ(c.cubeSpeed, Ball().speed) << increment;
    }
    EXPECT_GT(c.cubeSpeed, 2.7f);
    EXPECT_NEAR(2.700011f, c.cubeSpeed, 1e-6f) << "the 100th increment passes 2.7";
    // The speed is already past 2.7, so this turn sets it to exactly 2.7f instead of adding, and
    // later turns leave it there.
    c.MadeTurn();
    EXPECT_EQ(2.7f, c.cubeSpeed);
    for (int turn = 0; turn < 20; ++turn)
        c.MadeTurn();
    EXPECT_EQ(2.7f, c.cubeSpeed);
    EXPECT_EQ(2.7f, Ball().speed);

    // Gems bring the rise forward but never change the speed themselves.
    DestroyAllGameObjects();
    StartScene();
    Game::GameController& d = C();
    d.StartMoving();
    d.GemCollected();
    d.GemCollected();
    EXPECT_EQ(2.2f, d.cubeSpeed);
    // Two gems gave 4 points, and 46 turns bring the shown score to 50. The 47th turn makes it 51
    // and brings the first rise, four turns earlier than without gems.
    for (int turn = 0; turn < 46; ++turn)
        d.MadeTurn();
    EXPECT_EQ(50, d.ShownScore());
    EXPECT_EQ(2.2f, d.cubeSpeed);
    d.MadeTurn();
    EXPECT_EQ(2.2f + 0.005f, d.cubeSpeed);
}

// ---- Colour

TEST_F(ControllerTest, EveryFiftyPointsTheFloorTweensToAnotherPaletteColour)
{
    StartScene();
    // Lets the start-up tween end first, so that the colour change below starts from palette
    // colour 0.
    Run(0.5f);
    Game::GameController& c = C();
    c.StartMoving();
    // One point short of a change: the gem's 2 points take the counter to 51, and it goes back to
    // 0 rather than to 1.
    c.colorCounter = 49;
    // With index 2 as the current one and 0 excluded, the four-colour palette leaves 1 and 3 to
    // draw.
    c.lastColor = 2;
    TakeSounds();
    c.GemCollected();
    EXPECT_EQ(0, c.colorCounter) << "the extra point is lost";
    EXPECT_NE(2, c.lastColor);
    EXPECT_NE(0, c.lastColor);
    // The colour change is the one sound here; GemCollected itself does not start the gem sound.
    EXPECT_EQ(Strings{"changeColor"}, TakeSounds());
    const KE::Color target = m_Palette[static_cast<size_t>(c.lastColor)];
    const KE::Color start = m_Palette[0];
    // 12 frames are 0.2 s, half of the 0.4 s tween, so the material should be near the mean of
    // both colours.
    Steps(12);
    const KE::Color half = m_Material->color();
    EXPECT_NEAR((start.r + target.r) / 2, half.r, 0.03f) << "half way after 0.2 s";
    EXPECT_NEAR((start.g + target.g) / 2, half.g, 0.03f);
    EXPECT_NEAR((start.b + target.b) / 2, half.b, 0.03f);
    Steps(12);
    ExpectColor(target, m_Material->color(), "after 0.4 s");

    // Draws over many seeds: never 0, never the current index.
    std::set<int32_t> seen;
    // No frames run between these draws. Only the choice of index is tested, and the tweens they
    // start are left to the game over below.
    for (uint32_t seed = 1; seed <= 200; ++seed)
    {
        SeedRandom(seed);
        const int32_t before = c.lastColor;
        c.ChangeColor();
        ASSERT_NE(0, c.lastColor) << seed;
        ASSERT_NE(before, c.lastColor) << seed;
        seen.insert(c.lastColor);
    }
    EXPECT_EQ((std::set<int32_t>{1, 2, 3}), seen);

    // The game over tweens back to colour 0 and keeps the last drawn index.
    const int32_t last = c.lastColor;
    EndRun();
    ExpectColor(m_Palette[0], m_Material->color(), "reset");
    // The index outlives the reset, so it can differ from the colour on the floor: the material
    // shows colour 0 while lastColor still names the last draw.
    EXPECT_EQ(last, c.lastColor);
}

TEST_F(ControllerTest, SmallPalettesNeverHangTheColourChange)
{
    // Two colours: the first change goes to 1, then there is nothing to change to.
    StartScene(768, 1024, 2);
    Game::GameController& c = C();
    // Index 0 is never drawn, which leaves 1 as the one choice. The second change then has to
    // exclude both 0 and 1, and a loop drawing until it finds another index would not end.
    c.ChangeColor();
    EXPECT_EQ(1, c.lastColor);
    {
        LogCapture log;
        c.ChangeColor();
        EXPECT_EQ(1, c.lastColor);
        EXPECT_TRUE(log.HasError("The floor palette holds no colour to change to (2 colours)"));
    }
    EXPECT_EQ((Strings{"changeColor", "changeColor"}), TakeSounds()) << "the sound still plays";
    DestroyAllGameObjects();

    // One colour: logged, nothing raised, the floor stays.
    StartScene(768, 1024, 1);
    Run(0.5f);
    LogCapture log;
    C().ChangeColor();
    EXPECT_EQ(0, C().lastColor);
    EXPECT_TRUE(log.HasError("The floor palette holds no colour to change to (1 colours)"));
    Run(0.5f);
    ExpectColor(m_Palette[0], m_Material->color(), "unchanged");
}

// ---- Saves, prompt and reports

TEST_F(ControllerTest, SavingAfterARunPromptsAndReportsByTheShownScore)
{
    struct Case
    {
        int32_t shown;
        int32_t showPopup; // -1: never saved
        bool signedIn;
        bool prompt;
        Strings reports;
    };
    const std::string board = "GameService.SubmitScore plivet_leaderBoard ";
    // The rows sit on both sides of the limits. The prompt needs more than 100 points and a
    // ShowPopup that is not 0, where a missing key counts as allowed, and it does not depend on
    // the sign-in. Reports need the sign-in and a score above 0; achievements add up, so 250
    // points send the 50, 125 and 250 ones after the leaderboard score.
    const Case cases[] = {
        {100, -1, true, false, {board + "100", "GameService.SubmitAchievement 50orBetter 100 notice"}},
        {101, -1, true, true, {board + "101", "GameService.SubmitAchievement 50orBetter 100 notice"}},
        {101, 0, true, false, {board + "101", "GameService.SubmitAchievement 50orBetter 100 notice"}},
        {124, 1, false, true, {}},
        {124, 0, true, false, {board + "124", "GameService.SubmitAchievement 50orBetter 100 notice"}},
        {125, 0, true, false,
         {board + "125", "GameService.SubmitAchievement 50orBetter 100 notice",
          "GameService.SubmitAchievement 125orBetter 100 notice"}},
        {250, 0, true, false,
         {board + "250", "GameService.SubmitAchievement 50orBetter 100 notice",
          "GameService.SubmitAchievement 125orBetter 100 notice",
          "GameService.SubmitAchievement 250orBetter 100 notice"}},
        {1000, 0, true, false,
         {board + "1000", "GameService.SubmitAchievement 50orBetter 100 notice",
          "GameService.SubmitAchievement 125orBetter 100 notice",
          "GameService.SubmitAchievement 250orBetter 100 notice",
          "GameService.SubmitAchievement 1000orBetter 100 notice"}},
        {49, 0, true, false, {board + "49"}},
        {0, 1, true, false, {}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.shown);
        Services::SetOutcomes({.signedIn = k.signedIn});
        // A negative value leaves the key unwritten, which is a different case from a saved 0 or
        // 1.
        if (k.showPopup >= 0)
            SaveInt("ShowPopup", k.showPopup);
        StartScene();
        Game::GameController& c = C();
        // Stands in for a played run: with an offset of 40, a shown 101 is stored as 141.
        c.score = c.scoreCryptor + k.shown;
        c.SaveVariables();
        Strings reports;
        int prompts = 0;
        // Taking the journal empties it, so prompts and reports are sorted out in one pass. The
        // reports keep their order, which is compared as well.
        for (const std::string& line : TakeJournal())
            if (line.rfind("GameService.Submit", 0) == 0)
                reports.push_back(line);
            else if (line.rfind("RatePrompt", 0) == 0)
            {
                ++prompts;
                EXPECT_NE(std::string::npos, line.find("\"Do you like Plivet?\" \"Please be so kind and rate the "
                                                       "app! It helps us a lot! Thanks!\" 424242"));
            }
        EXPECT_EQ(k.prompt ? 1 : 0, prompts);
        EXPECT_EQ(k.reports, reports);
        EXPECT_EQ(k.shown, SavedInt("BestScore"));
        // The saved best is 0 in these cases, and a score of 0 does not beat it.
        EXPECT_EQ(k.shown > 0, Ref<KE::GameObject>(c.newHighscoreGO)->activeSelf());
        EXPECT_EQ("Best score: " + std::to_string(k.shown), Text(c.bestScoreText));
        DestroyAllGameObjects();
        ::PlayerPrefs::DeleteAll();
        // Puts the service outcomes back so that one case's sign-in does not reach the next.
        Services::ResetServices();
    }
}

TEST_F(ControllerTest, BestScoreNeedsToBeBeatenAndTintsTheScreen)
{
    SaveInt("BestScore", 30);
    StartScene();
    Game::GameController& c = C();
    ExpectColor(KE::Color(0.2f, 0.2f, 0.2f, 1), m_Background->color(), "no new best at start-up");
    // Ties the saved best of 30, the edge where nothing may change; 31 is the first score that
    // counts as new.
    c.score = c.scoreCryptor + 30;
    c.SaveVariables();
    EXPECT_FALSE(Ref<KE::GameObject>(c.newHighscoreGO)->activeSelf()) << "equal is not new";
    c.score = c.scoreCryptor + 31;
    c.SaveVariables();
    EXPECT_TRUE(Ref<KE::GameObject>(c.newHighscoreGO)->activeSelf());
    EXPECT_EQ(31, SavedInt("BestScore"));
    ExpectColor(KE::Color(1, 0.8f, 0, 1), m_Background->color(), "new best");
}

TEST_F(ControllerTest, ThousandRoundsIsReportedOncePerControllerAndPromptAnswersAreKept)
{
    Services::SetOutcomes({.signedIn = true, .promptAnswer = Services::PromptAnswer::RemindLater});
    SaveInt("GamesPlayed", 1000);
    StartScene();
    Game::GameController& c = C();
    c.score = c.scoreCryptor + 120;
    c.SaveVariables();
    // The second save on the same controller must not report the rounds again. The prompt does
    // come twice, since 120 points qualify and remind-later leaves ShowPopup unwritten.
    c.SaveVariables();
    Step();
    const Strings journal = TakeJournal();
    EXPECT_EQ(1, CountPrefix(journal, "GameService.SubmitAchievement 1000Rounds"));
    EXPECT_EQ(2, CountPrefix(journal, "RatePrompt"));
    EXPECT_EQ(1, SavedInt("ShowPopup", 1)) << "remind-later saves nothing";
    // The read above returns its default of 1 for a missing key as well as for a saved 1, so the
    // hashed key itself is looked up to prove that nothing was written.
    EXPECT_FALSE(KE::PlayerPrefs::HasKey(brannoc::NewString(
        brannoc::ToUTF8(brannoc::NewString(Game::CryptoPlayerPrefs::hashedKey(u"ShowPopup"))).c_str())));

    for (Game::RatePromptResult answer : {Game::RatePromptResult::Rated, Game::RatePromptResult::Declined})
    {
        // Set back to 1 before each answer, so that the 0 read afterwards comes from this answer
        // and not from the one before.
        SaveInt("ShowPopup", 1);
        c.OnRatePopUpClose(answer);
        EXPECT_EQ(0, SavedInt("ShowPopup", 1)) << static_cast<int>(answer);
    }
}

// ---- Run life

TEST_F(ControllerTest, ARunStartsEndsAndMakesWayForTheNext)
{
    StartScene();
    Game::GameController& c = C();
    c.StartMoving();
    EXPECT_EQ(3, m_Ads->gameCounter);
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_EQ((Strings{"Ads.Pause"}), TakeJournal());
    EXPECT_FALSE(Ref<KE::GameObject>(c.startCollider)->activeSelf());
    EXPECT_EQ(1, c.gamesPlayed);
    EXPECT_TRUE(c.moving);
    EXPECT_FALSE(c.gameOver);
    EXPECT_TRUE(Ball().moving);
    EXPECT_FALSE(Ball().gameOver);
    EXPECT_TRUE(Ref<KE::TextMesh>(c.scoreText)->gameObject()->activeSelf());
    for (int i = 0; i < 7; ++i)
        c.MadeTurn();

    // A tile dropping when the run ends finishes its fall but stays out of the pool and in the list.
    Ref<KE::GameObject> tile = SpawnFromPool("Tile", "floorCube");
    // The test keeps this pointer across BuildNewGame, so it relies on the controller refilling
    // the same list object instead of replacing it.
    Game::ScriptList* cubes = c.cubes;
    // Added by hand to the 45 tiles of the laid-out floor, which gives the 46 expected after the
    // fall.
    cubes->Add(tile->transform().Get());
    Ref<Game::MoveDownCollider> trigger =
        KE::GameObject::FindGameObjectWithTag("MoveDownCollider")->GetComponent<Game::MoveDownCollider>();
    trigger->StartCoroutine("MoveAndDespawn", tile->GetComponent<KE::Collider>().Get());
    // One frame gets the drop going, so the game over meets a tile that is already falling.
    Step();

    // Hidden first, so that finding it active afterwards shows that the game over turned it on.
    Ref<KE::GameObject>(c.facebookBtn)->SetActive(false);
    ForceNextRandom(0);
    c.GameOver();
    EXPECT_FALSE(c.moving);
    EXPECT_TRUE(c.gameOver);
    EXPECT_EQ("7", Text(c.gameOverScoreText));
    EXPECT_TRUE(Ref<KE::GameObject>(c.facebookBtn)->activeSelf());
    EXPECT_FALSE(Ref<KE::TextMesh>(c.scoreText)->gameObject()->activeSelf());
    EXPECT_EQ((Strings{"Ads.Resume"}), TakeJournal());
    // 29 frames are about 0.483 s, one frame short of the save; the Step below reaches 0.5 s.
    Steps(29);
    EXPECT_EQ(0, SavedInt("GamesPlayed")) << "the save waits 0.5 s";
    Step();
    EXPECT_EQ(1, SavedInt("GamesPlayed"));
    EXPECT_EQ(7, SavedInt("BestScore"));
    EXPECT_EQ("Best score", Text(c.gameOverBestScoreText));
    EXPECT_EQ("7", Text(c.gameOverBestScoreText2));
    // Frame 41 after the game over; the schedule is due at frame 42, which is 0.7 s. The journal
    // is emptied in between, so the banner found next belongs to that last frame.
    Steps(11);
    EXPECT_EQ(0, CountPrefix(TakeJournal(), "Ads.ShowBanner")) << "the schedule waits 0.2 s more";
    Step();
    EXPECT_EQ(1, CountPrefix(TakeJournal(), "Ads.ShowBanner bottom"));
    Run(3.0f);
    EXPECT_TRUE(tile->activeSelf()) << "the stopped drop leaves the tile out";
    EXPECT_FLOAT_EQ(-8.0f, tile->transform()->localPosition().y);
    EXPECT_EQ(46, cubes->Count()) << "the stopped drop leaves the tile listed";

    // A new game: gems leave their tiles for the pool's group before going back, tiles follow; gameOver holds.
    Ref<KE::GameObject> gem = SpawnFromPool("Gem", "gem");
    // Hangs the gem on the tile as in play. If the tile went back to the pool first, the gem would
    // go along as its child instead of ending under the pool's own transform.
    gem->transform()->SetParent(tile->transform());
    c.BuildNewGame();
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_EQ(45, cubes->Count()) << "a new floor";
    for (int32_t i = 0; i < cubes->Count(); ++i)
        EXPECT_FALSE(cubes->At<KE::Transform>(i) == tile->transform());
    EXPECT_TRUE(Ref<KE::GameObject>(c.startCollider)->activeSelf());
    EXPECT_FALSE(Ref<KE::GameObject>(c.facebookBtn)->activeSelf());
    EXPECT_FALSE(Ref<KE::GameObject>(c.videoAdButton)->activeSelf());
    EXPECT_FALSE(tile->activeSelf());
    EXPECT_FALSE(gem->activeSelf());
    EXPECT_TRUE(gem->transform()->parent() == m_Pool->transform());
    // Building a floor does not start a run. gameOver stays true until StartMoving, which also
    // counts the game.
    EXPECT_TRUE(c.gameOver);
    EXPECT_FALSE(c.moving);
    EXPECT_FALSE(Ball().moving);
    EXPECT_FLOAT_EQ(1.22f, m_Ball->transform()->position().y);
    EXPECT_EQ("0", Text(c.scoreText));
    EXPECT_FLOAT_EQ(4.0f, cubes->At<KE::Transform>(1)->position().x) << "the new floor starts over";
    EXPECT_FLOAT_EQ(5.0f, cubes->At<KE::Transform>(1)->position().z);
    c.StartMoving();
    EXPECT_FALSE(c.gameOver);
    EXPECT_EQ(2, c.gamesPlayed);
}

TEST_F(ControllerTest, OneTileThatCannotGoBackDoesNotStopTheOthers)
{
    StartScene();
    Game::GameController& c = C();
    Ref<KE::GameObject> first = SpawnFromPool("A", "floorCube");
    // Carries the tile tag but was not spawned by the pool, so returning it fails. With one pooled
    // tile made before it and one after, a return that stopped at the error would leave one of
    // them active in either search order.
    Ref<KE::GameObject> stranger = NewObject("B", "floorCube");
    Ref<KE::GameObject> last = SpawnFromPool("C", "floorCube");
    LogCapture log;
    c.BuildNewGame();
    EXPECT_TRUE(log.HasError("SpawnPool MainPool: B is not an instance of this pool."));
    EXPECT_FALSE(first->activeSelf());
    EXPECT_FALSE(last->activeSelf());
    EXPECT_TRUE(stranger->activeSelf());
    EXPECT_EQ("0", Text(c.scoreText)) << "the new floor was laid out";
}

// ---- Advertisements

TEST_F(ControllerTest, TheScheduleFollowsTheGameOversOfARun)
{
    StartScene();
    // Runs past the delayed advertisement start at 0.2 s so that its entries are dropped before
    // the first run.
    Run(0.3f);
    TakeJournal();
    Game::GameController& c = C();
    struct Expect
    {
        int run;
        bool banner, fetch, show;
    };
    // The counter stands at 3 in the first run, and the table follows from it: a fetch at 3, a
    // show at 5, then a count from the start again. Run 3 is thus the first show, run 6 the next
    // fetch and run 8 the next show. The banner comes in run 1 and in the runs with a show, where
    // the old one is destroyed too.
    const Expect expected[] = {{1, true, true, false}, {2, false, false, false}, {3, true, false, true},
                               {4, false, false, false}, {5, false, false, false}, {6, false, true, false},
                               {7, false, false, false}, {8, true, false, true}};
    for (const Expect& e : expected)
    {
        SCOPED_TRACE(e.run);
        ForceNextRandom(0);
        c.StartMoving();
        EndRun();
        const Strings journal = TakeJournal();
        EXPECT_EQ(e.banner ? 1 : 0, CountPrefix(journal, "Ads.ShowBanner bottom"));
        EXPECT_EQ(e.fetch ? 1 : 0, CountPrefix(journal, "Ads.FetchInterstitial default"));
        EXPECT_EQ(e.show ? 1 : 0, CountPrefix(journal, "Ads.ShowInterstitial default"));
        EXPECT_EQ(e.show ? 1 : 0, CountPrefix(journal, "Ads.DestroyBanner"));
        c.BuildNewGame();
    }
}

TEST_F(ControllerTest, ACompletedVideoRewardsAndRestartsTheCount)
{
    Services::SetOutcomes({.rewarded = Services::RewardedOutcome::Complete});
    StartScene();
    Game::GameController& c = C();
    // Two runs bring the count to the point where run 3 would show an interstitial, so the reset
    // by the reward makes a visible difference.
    for (int run = 1; run <= 2; ++run)
    {
        c.StartMoving();
        EndRun();
        c.BuildNewGame();
    }
    TakeSounds();
    TakeJournal();
    m_Ads->ShowVideoAdForCoins();
    // The click sounds at the call; the frame lets the outcome of the video come through, with its
    // sound and gems.
    Step();
    EXPECT_EQ((Strings{"menuClick", "purchase"}), TakeSounds());
    EXPECT_EQ(20, SavedInt("Gems"));
    EXPECT_EQ("20", Text(c.gemsCountText));
    EXPECT_EQ(0, m_Ads->gameCounter);
    EXPECT_EQ(1, CountPrefix(TakeJournal(), "Ads.FetchRewarded default"));
    // The next interstitial comes five runs later, after run 7.
    for (int run = 3; run <= 7; ++run)
    {
        c.StartMoving();
        EndRun();
        EXPECT_EQ(run == 7 ? 1 : 0, CountPrefix(TakeJournal(), "Ads.ShowInterstitial")) << run;
        c.BuildNewGame();
    }

    // A video that was broken off gives neither gems nor the purchase sound, but the next one is
    // still fetched.
    Services::SetOutcomes({.rewarded = Services::RewardedOutcome::Incomplete});
    TakeSounds();
    m_Ads->ShowVideoAdForCoins();
    Step();
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_EQ(20, SavedInt("Gems"));
    EXPECT_EQ(1, CountPrefix(TakeJournal(), "Ads.FetchRewarded default"));
}

TEST_F(ControllerTest, ABannerErrorIsRetriedOnce)
{
    Services::SetOutcomes({.bannerError = true});
    StartScene();
    C().StartMoving();
    EndRun();
    // A few more frames for the retry and its own error; a retry that answered its own error would
    // push the count past 2.
    Steps(5);
    EXPECT_EQ(2, CountPrefix(TakeJournal(), "Ads.ShowBanner bottom")) << "one retry, whose errors are ignored";
}

TEST_F(ControllerTest, TheVideoOfferDrawsAndLoopsEveryThreeSeconds)
{
    // No generator output draws 2.5 itself from 0 to 10: the two draws next to it, 2.4999995 and 2.5000005.
    uint32_t exact = 0;
    // Outputs map downwards, 0 giving a draw of 10, so the first output that draws at most 2.5 has
    // its neighbour above the limit one value below it. A draw uses the forced output up, so it is
    // forced anew each time.
    for (uint32_t value = 6291440; value < 6291480 && exact == 0; ++value)
    {
        ForceNextRandom(value);
        if (KE::Random::Range(0.0f, 10.0f) <= 2.5f)
            exact = value;
    }
    // 0 means that no value in the searched stretch qualified, and exact - 1 would then wrap
    // round.
    ASSERT_NE(0u, exact);
    ForceNextRandom(exact - 1);
    ASSERT_GT(KE::Random::Range(0.0f, 10.0f), 2.5f);

    StartScene();
    Run(0.5f);
    TakeJournal();
    Game::GameController& c = C();
    Ref<KE::GameObject> button(c.videoAdButton);
    // Hidden by hand, so that it can only be active later because an offer showed it.
    button->SetActive(false);
    Ref<Game::AdScript> ads = m_Ads;

    ForceNextRandom(exact - 1);
    ads->StartCoroutine("CheckVideoAds");
    // Longer than one 3 s pass, so a loop started by mistake would leave a call in the journal.
    Run(4.0f);
    EXPECT_EQ(0, CountPrefix(TakeJournal(), "Ads.")) << "above 2.5: no offer";

    // Nothing available: a fetch every 3 s.
    ForceNextRandom(exact);
    ads->StartCoroutine("CheckVideoAds");
    // Passes fall at about 0, 3 and 6 s, which makes three fetches.
    Run(6.5f);
    EXPECT_EQ(3, CountPrefix(TakeJournal(), "Ads.FetchRewarded default"));
    EXPECT_FALSE(button->activeSelf());

    // Available: the button, again at every pass; a new game stops the loop and hides it.
    Services::SetOutcomes({.rewarded = Services::RewardedOutcome::Complete});
    // Goes from 6.5 s to 9.5 s and so takes in the pass at 9 s, the first to find a video.
    Run(3.0f);
    EXPECT_TRUE(button->activeSelf());
    c.BuildNewGame();
    EXPECT_FALSE(button->activeSelf());
    TakeJournal();
    // Long enough for two more passes if the loop were still running, so an empty journal shows
    // that it stopped and not just that the button was hidden.
    Run(6.5f);
    EXPECT_FALSE(button->activeSelf());
    EXPECT_EQ(0, CountPrefix(TakeJournal(), "Ads.IsRewardedAvailable"));
}
}
