#pragma once

// A game service of our own in place of the platform's: its classes answer through completions from a script
// the tests set (GKFakeService), and journal what was asked and sent. The framework is absent unless a test
// installs it, so the service is unsupported in normal runs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UIImage.h"

extern const char* const kGameKitFrameworkPath;

class GKPlayer;
class GKScore;
typedef std::function<void(const std::shared_ptr<NSError>& error)> GKErrorHandler;
typedef std::function<void(const std::shared_ptr<UIImage>& image, const std::shared_ptr<NSError>& error)> GKImageHandler;

// A class of the framework by name ("GKPlayer", ...): a token, null when the framework is not installed or the
// class is missing.
const void* GKClassFromString(const char* name);

class GKPlayer : public NSObject
{
public:
    GKPlayer(std::string playerID, std::string alias) : m_PlayerID(std::move(playerID)), m_Alias(std::move(alias)) {}
    const std::string& playerID() const { return m_PlayerID; }
    const std::string& alias() const { return m_Alias; }
    bool isFriend() const { return m_IsFriend; }
    void setIsFriend(bool isFriend) { m_IsFriend = isFriend; }

    // Size 0 is the small photo.
    void loadPhotoForSize(int size, GKImageHandler completion) const;
    static void loadPlayersForIdentifiers(
        const std::vector<std::string>& identifiers,
        std::function<void(const std::shared_ptr<std::vector<std::shared_ptr<GKPlayer>>>& players,
                           const std::shared_ptr<NSError>& error)> completion);

protected:
    std::string m_PlayerID;
    std::string m_Alias;
    bool m_IsFriend = false;
};

class GKLocalPlayer : public GKPlayer
{
public:
    static GKLocalPlayer* localPlayer();
    bool isAuthenticated() const;
    bool isUnderage() const;
    // The alias and ID of the signed-in player; empty before.
    void authenticateWithCompletionHandler(GKErrorHandler completion);
    void loadFriendsWithCompletionHandler(
        std::function<void(const std::vector<std::string>& identifiers, const std::shared_ptr<NSError>& error)>
            completion);

    GKLocalPlayer() : GKPlayer("", "") {}
    // The service forgets the player (test reset).
    void signOut()
    {
        m_Alias.clear();
        m_PlayerID.clear();
    }
};

class GKAchievementDescription : public NSObject
{
public:
    std::string identifier, title, achievedDescription, unachievedDescription;
    bool hidden = false;
    int maximumPoints = 0;

    static void loadAchievementDescriptionsWithCompletionHandler(
        std::function<void(const std::vector<std::shared_ptr<GKAchievementDescription>>& descriptions,
                           const std::shared_ptr<NSError>& error)> completion);
    void loadImageWithCompletionHandler(GKImageHandler completion) const;
};

class GKAchievement : public NSObject
{
public:
    explicit GKAchievement(std::string identifier = std::string()) : identifier(std::move(identifier)) {}
    std::string identifier;
    double percentComplete = 0;
    bool hidden = false;
    // Seconds since 1970.
    double lastReportedDate = 0;
    bool showsCompletionBanner = false;
    bool completed() const { return percentComplete >= 100; }

    static void loadAchievementsWithCompletionHandler(
        std::function<void(const std::vector<std::shared_ptr<GKAchievement>>& achievements,
                           const std::shared_ptr<NSError>& error)> completion);
    void reportAchievementWithCompletionHandler(GKErrorHandler completion);
    static void resetAchievementsWithCompletionHandler(GKErrorHandler completion);
};

class GKScore : public NSObject
{
public:
    std::string category;
    int64_t value = 0;
    // Seconds since 1970.
    double date = 0;
    std::string formattedValue;
    std::string playerID;
    int rank = 0;

    void reportScoreWithCompletionHandler(GKErrorHandler completion);
};

struct NSRange
{
    uint64_t location = 1;
    uint64_t length = 25;
};

class GKLeaderboard : public NSObject
{
public:
    GKLeaderboard() = default;
    explicit GKLeaderboard(std::vector<std::string> playerIDs) : m_PlayerIDs(std::move(playerIDs)) {}

    std::string category;
    int timeScope = 2;
    int playerScope = 0;
    NSRange range;
    const std::vector<std::string>& playerIDs() const { return m_PlayerIDs; }

    // Filled by a successful load.
    std::string title;
    uint32_t maxRange = 0;
    std::shared_ptr<GKScore> localPlayerScore;
    bool isLoading() const { return m_Loading; }

    void loadScoresWithCompletionHandler(
        std::function<void(const std::vector<std::shared_ptr<GKScore>>& scores, const std::shared_ptr<NSError>& error)>
            completion);

private:
    std::vector<std::string> m_PlayerIDs;
    std::atomic<bool> m_Loading{false};
};

class GKViewController;
class GKViewControllerDelegate
{
public:
    virtual ~GKViewControllerDelegate() = default;
    virtual void viewControllerDidFinish(GKViewController* controller) = 0;
};

// The achievements and leaderboard screens: presented over a view controller, closed by the player.
class GKViewController : public NSObject
{
public:
    GKViewControllerDelegate* delegate = nullptr;
    // Leaderboard screens: empty category for the screen's own choice.
    std::string category;
    int timeScope = 2;
    virtual const char* screenName() const = 0;

    void presentOver(void* parentController, bool animated);
    void dismiss(bool animated);
};

class GKAchievementViewController : public GKViewController
{
public:
    const char* screenName() const override { return "achievements"; }
};

class GKLeaderboardViewController : public GKViewController
{
public:
    const char* screenName() const override { return "leaderboard"; }
};

// The tests' side of the service.
namespace GKFakeService
{
enum CompletionMode
{
    kCompleteAtOnce,
    kCompleteOnMainRunLoop,
    kCompleteOnWorkerThread
};

struct Script
{
    // Sign-in.
    bool authenticates = true;
    std::string alias = "Player", playerID = "G:1";
    bool underage = false;
    // Photos by player ID; a missing one fails with an error.
    std::map<std::string, std::shared_ptr<UIImage>> photos;
    // Players the service knows by ID (alias); unknown IDs are left out.
    std::map<std::string, std::string> players;
    std::vector<std::string> friends;
    std::shared_ptr<NSError> friendsError, playersError;
    std::vector<std::shared_ptr<GKAchievementDescription>> descriptions;
    std::map<std::string, std::shared_ptr<UIImage>> descriptionImages;
    std::shared_ptr<NSError> descriptionsError;
    // The player's achievements on the service, updated by reports and resets.
    std::vector<std::shared_ptr<GKAchievement>> achievements;
    std::shared_ptr<NSError> achievementsError, reportError, resetError, scoreReportError;
    // Scores a leaderboard load returns (trimmed to the range), and the leaderboard's facts.
    std::vector<std::shared_ptr<GKScore>> scores;
    std::shared_ptr<GKScore> localPlayerScore;
    std::string leaderboardTitle = "Best";
    uint32_t maxRange = 0;
    std::shared_ptr<NSError> scoresError;
};

// Installs (or removes) the framework, resetting the script, journal, sign-in and mode.
void Install(bool installed);
bool IsInstalled();
void SetClassMissing(const std::string& className, bool missing);
void SetCompletionMode(CompletionMode mode);
Script& GetScript();
// Waits until the service threads have run every completion given to them (and those these gave).
void WaitForWorkers();
// Runs what is left and ends the service threads (Install does it too).
void StopWorkers();
// What was asked and sent, one line each, in order.
std::vector<std::string> TakeJournal();
// The screen shown now ("" when none) and the player closing it.
std::string PresentedScreen();
void* PresentedOver();
bool CloseScreen();
}
