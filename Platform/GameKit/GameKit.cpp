/*
 * Plays the Game Center service inside the process, so that tests can script its answers. A
 * typical request writes a journal line, copies its answer out of the script under the lock and
 * passes the caller's handler to GKComplete, which runs it at once, on the main queue or on a
 * worker thread. The state lives in one GKServiceState behind one mutex, apart from the fields of
 * the GK objects themselves. A test calls Install first, since that resets the state, then fills
 * the script and finally reads the journal.
 */
#include "Platform/GameKit/GameKit.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSRunLoop.h"

const char* const kGameKitFrameworkPath = "/System/Library/Frameworks/GameKit.framework";

namespace
{
struct GKServiceState
{
    std::recursive_mutex mutex;
    bool installed = false;
    // Names that GKClassFromString reports as absent even while the framework is installed.
    std::set<std::string> missingClasses;
    GKFakeService::CompletionMode mode = GKFakeService::kCompleteAtOnce;
    GKFakeService::Script script;
    std::vector<std::string> journal;
    bool authenticated = false;
    // Two service threads take completions in turn.
    std::vector<std::thread> workers;
    std::deque<std::function<void()>> jobs;
    // Jobs taken off the queue but not yet finished; WaitForWorkers needs this as well as an empty
    // queue.
    int runningJobs = 0;
    bool stopWorkers = false;
    // The plain std::condition_variable accepts only std::mutex, hence the _any form for the
    // recursive one. A wait releases a single level of the lock, so a waiting thread must hold it
    // exactly once.
    std::condition_variable_any jobsChanged;
    // Does not own the controller; see presentOver.
    std::shared_ptr<GKViewController> presented;
    void* presentedOver = nullptr;
};

GKServiceState& GKState()
{
    // Never deleted, so threads and static destructors can still use it during exit. Destroying it
    // with unjoined workers would also end the process through std::terminate.
    static GKServiceState* state = new GKServiceState();
    return *state;
}

bool GKFrameworkAvailable()
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    return GKState().installed;
}

// The framework exists for the bundle lookup once a test installs it.
const bool gGKFrameworkRegistered = [] {
    // Runs during static initialisation. It hands over the function rather than its present
    // result, so the answer can follow later Install calls.
    NSBundle::registerSystemFramework(kGameKitFrameworkPath, &GKFrameworkAvailable);
    return true;
}();

void GKJournal(std::string line)
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    GKState().journal.push_back(std::move(line));
}

std::shared_ptr<NSError> GKServiceError(const std::shared_ptr<NSError>& scripted)
{
    return scripted;
}

void RunGKWorker()
{
    // Linux allows 15 characters for a thread name and refuses longer ones; this one has 12.
    pthread_setname_np(pthread_self(), "GKCompletion");
    GKServiceState& state = GKState();
    std::unique_lock<std::recursive_mutex> lock(state.mutex);
    for (;;)
    {
        // A stop request does not drop work: the thread leaves only when the queue is empty, so
        // jobs already queued still run.
        state.jobsChanged.wait(lock, [&state] { return state.stopWorkers || !state.jobs.empty(); });
        if (state.jobs.empty())
            return;
        std::function<void()> job = std::move(state.jobs.front());
        state.jobs.pop_front();
        // Counted under the same lock as the pop. Otherwise WaitForWorkers could see an empty
        // queue and no running job while this one is still to run.
        ++state.runningJobs;
        // The job is the caller's handler and may take long or call the service again, so other
        // threads must be able to take the mutex meanwhile.
        lock.unlock();
        job();
        lock.lock();
        --state.runningJobs;
        // Workers and WaitForWorkers share this condition; waking just one thread could pick one
        // that has nothing to do.
        state.jobsChanged.notify_all();
    }
}

// Call with the lock held. Threads are made on the first completion that needs them, and again
// after StopWorkers has emptied the list.
void StartGKWorkers(GKServiceState& state)
{
    while (state.workers.size() < 2)
        state.workers.emplace_back(&RunGKWorker);
}

// Runs a completion where the tests chose; one run at once runs outside the service's lock.
void GKComplete(std::function<void()> completion)
{
    GKServiceState& state = GKState();
    {
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        switch (state.mode)
        {
            case GKFakeService::kCompleteAtOnce:
                // Leaves the switch and the locked block, so that the handler runs at the end of
                // the function.
                break;
            case GKFakeService::kCompleteOnMainRunLoop:
                dispatch_async(dispatch_get_main_queue(), std::move(completion));
                return;
            case GKFakeService::kCompleteOnWorkerThread:
                StartGKWorkers(state);
                state.jobs.push_back(std::move(completion));
                state.jobsChanged.notify_all();
                return;
        }
    }
    // Callers must have left their own locked block before calling GKComplete: the mutex is
    // recursive, so releasing it above would not undo an outer lock, and the handler would run
    // with it held.
    completion();
}

std::string GKPercentText(double percent)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 50.0 becomes "50" and 33.3333333
    // becomes "33.3333".
    std::snprintf(text, sizeof text, "%g", percent);
    return text;
}
} // namespace

// The result is only a token: the address of the name's entry in the table, the same for each
// successful lookup of that name. It must not be used as a class object.
const void* GKClassFromString(const char* name)
{
    static const char* const kNames[] = {"GKLeaderboardViewController", "GKScore", "GKAchievement",
                                         "GKAchievementDescription", "GKLeaderboard", "GKPlayer",
                                         "GKAchievementViewController", "GKLocalPlayer"};
    GKServiceState& state = GKState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    // The null check has to come before count, which would build a std::string from the pointer.
    if (!state.installed || name == nullptr || state.missingClasses.count(name) != 0)
        return nullptr;
    // Has to be a reference: a copy would make &known the address of a loop variable instead of
    // the table entry.
    for (const char* const& known : kNames)
    {
        if (std::string(known) == name)
            return &known;
    }
    return nullptr;
}

void GKPlayer::loadPhotoForSize(int size, GKImageHandler completion) const
{
    // The size goes into the journal only; the scripted photo is the same for each size.
    GKJournal("loadPhoto " + m_PlayerID + " size " + std::to_string(size));
    std::shared_ptr<UIImage> photo;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        auto it = GKState().script.photos.find(m_PlayerID);
        if (it != GKState().script.photos.end())
            photo = it->second;
    }
    std::shared_ptr<NSError> error = photo == nullptr ? std::make_shared<NSError>(404, "No photo") : nullptr;
    // Captured by value, because in the deferred modes the handler runs after this function has
    // returned.
    GKComplete([completion, photo, error] { completion(photo, error); });
}

void GKPlayer::loadPlayersForIdentifiers(
    const std::vector<std::string>& identifiers,
    std::function<void(const std::shared_ptr<std::vector<std::shared_ptr<GKPlayer>>>&, const std::shared_ptr<NSError>&)>
        completion)
{
    std::string line = "loadPlayers";
    for (const std::string& id : identifiers)
        line += " " + id;
    GKJournal(line);
    // Stays null when the script holds an error, so handlers must check it before use; without an
    // error it is a list, possibly empty.
    std::shared_ptr<std::vector<std::shared_ptr<GKPlayer>>> players;
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        const GKFakeService::Script& script = GKState().script;
        error = script.playersError;
        if (error == nullptr)
        {
            players = std::make_shared<std::vector<std::shared_ptr<GKPlayer>>>();
            for (const std::string& id : identifiers)
            {
                // Unknown identifiers are left out without an error, so the result can be shorter
                // than the request: asking for a, x, b with x unknown gives a, b. Order and
                // repeats follow the request.
                auto it = script.players.find(id);
                if (it == script.players.end())
                    continue;
                auto player = std::make_shared<GKPlayer>(id, it->second);
                player->setIsFriend(std::find(script.friends.begin(), script.friends.end(), id) != script.friends.end());
                players->push_back(player);
            }
        }
    }
    GKComplete([completion, players, error] { completion(players, error); });
}

GKLocalPlayer* GKLocalPlayer::localPlayer()
{
    // One object for the life of the process. Install signs it out instead of replacing it, so
    // pointers to it stay valid.
    static GKLocalPlayer* player = new GKLocalPlayer();
    return player;
}

bool GKLocalPlayer::isAuthenticated() const
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    return GKState().authenticated;
}

bool GKLocalPlayer::isUnderage() const
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    // False until the player is signed in, whatever the script says.
    return GKState().authenticated && GKState().script.underage;
}

void GKLocalPlayer::authenticateWithCompletionHandler(GKErrorHandler completion)
{
    GKJournal("authenticate");
    std::shared_ptr<NSError> error;
    {
        GKServiceState& state = GKState();
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        // The new state applies before the handler runs, even in the deferred modes. A refused
        // attempt also signs out a player who was signed in and clears the alias and ID.
        state.authenticated = state.script.authenticates;
        m_Alias = state.authenticated ? state.script.alias : std::string();
        m_PlayerID = state.authenticated ? state.script.playerID : std::string();
        if (!state.authenticated)
            error = std::make_shared<NSError>(2, "The requested operation has been cancelled.");
    }
    GKComplete([completion, error] { completion(error); });
}

void GKLocalPlayer::loadFriendsWithCompletionHandler(
    std::function<void(const std::vector<std::string>&, const std::shared_ptr<NSError>&)> completion)
{
    GKJournal("loadFriends");
    std::vector<std::string> friends;
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        friends = GKState().script.friends;
        error = GKState().script.friendsError;
    }
    // The handler gets either friends or an error, not both.
    if (error != nullptr)
        friends.clear();
    GKComplete([completion, friends, error] { completion(friends, error); });
}

void GKAchievementDescription::loadAchievementDescriptionsWithCompletionHandler(
    std::function<void(const std::vector<std::shared_ptr<GKAchievementDescription>>&, const std::shared_ptr<NSError>&)>
        completion)
{
    GKJournal("loadAchievementDescriptions");
    std::vector<std::shared_ptr<GKAchievementDescription>> descriptions;
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        error = GKState().script.descriptionsError;
        // Copies the list but shares the description objects with the script, unlike achievements,
        // which are duplicated when loaded.
        if (error == nullptr)
            descriptions = GKState().script.descriptions;
    }
    GKComplete([completion, descriptions, error] { completion(descriptions, error); });
}

void GKAchievementDescription::loadImageWithCompletionHandler(GKImageHandler completion) const
{
    GKJournal("loadImage " + identifier);
    std::shared_ptr<UIImage> image;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        auto it = GKState().script.descriptionImages.find(identifier);
        if (it != GKState().script.descriptionImages.end())
            image = it->second;
    }
    std::shared_ptr<NSError> error = image == nullptr ? std::make_shared<NSError>(404, "No image") : nullptr;
    GKComplete([completion, image, error] { completion(image, error); });
}

void GKAchievement::loadAchievementsWithCompletionHandler(
    std::function<void(const std::vector<std::shared_ptr<GKAchievement>>&, const std::shared_ptr<NSError>&)> completion)
{
    GKJournal("loadAchievements");
    std::vector<std::shared_ptr<GKAchievement>> achievements;
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        error = GKState().script.achievementsError;
        if (error == nullptr)
        {
            // Fresh objects, as the service sends them.
            for (const std::shared_ptr<GKAchievement>& stored : GKState().script.achievements)
            {
                // A caller that edits a loaded achievement does not change the stored one;
                // progress gets back only through a report. Fields not copied here, such as
                // showsCompletionBanner, keep their constructed values.
                auto copy = std::make_shared<GKAchievement>(stored->identifier);
                copy->percentComplete = stored->percentComplete;
                copy->hidden = stored->hidden;
                copy->lastReportedDate = stored->lastReportedDate;
                achievements.push_back(copy);
            }
        }
    }
    GKComplete([completion, achievements, error] { completion(achievements, error); });
}

void GKAchievement::reportAchievementWithCompletionHandler(GKErrorHandler completion)
{
    GKJournal("reportAchievement " + identifier + " " + GKPercentText(percentComplete) +
              (showsCompletionBanner ? " banner" : ""));
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        GKFakeService::Script& script = GKState().script;
        error = script.reportError;
        if (error == nullptr)
        {
            auto it = std::find_if(script.achievements.begin(), script.achievements.end(),
                                   [this](const std::shared_ptr<GKAchievement>& a) { return a->identifier == identifier; });
            // Takes its own shared pointer before the push_back below, which may invalidate the
            // iterator.
            std::shared_ptr<GKAchievement> stored =
                it != script.achievements.end() ? *it : std::make_shared<GKAchievement>(identifier);
            if (it == script.achievements.end())
                script.achievements.push_back(stored);
            // Progress never goes down: with 60 stored, a report of 40 leaves 60, and a report of
            // 80 raises it to 80.
            stored->percentComplete = std::max(stored->percentComplete, percentComplete);
        }
    }
    GKComplete([completion, error] { completion(error); });
}

void GKAchievement::resetAchievementsWithCompletionHandler(GKErrorHandler completion)
{
    GKJournal("resetAchievements");
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        error = GKState().script.resetError;
        // On a scripted error the stored achievements stay as they were.
        if (error == nullptr)
            GKState().script.achievements.clear();
    }
    GKComplete([completion, error] { completion(error); });
}

void GKScore::reportScoreWithCompletionHandler(GKErrorHandler completion)
{
    GKJournal("reportScore " + category + " " + std::to_string(value));
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        // The score is only journaled. It is not added to the script, so a later loadScores
        // returns the same list as before.
        error = GKState().script.scoreReportError;
    }
    GKComplete([completion, error] { completion(error); });
}

void GKLeaderboard::loadScoresWithCompletionHandler(
    std::function<void(const std::vector<std::shared_ptr<GKScore>>&, const std::shared_ptr<NSError>&)> completion)
{
    std::string line = "loadScores " + category + " time " + std::to_string(timeScope) + " players " +
                       std::to_string(playerScope) + " range " + std::to_string(range.location) + "," +
                       std::to_string(range.length);
    for (const std::string& id : m_PlayerIDs)
        line += " " + id;
    GKJournal(line);
    std::vector<std::shared_ptr<GKScore>> scores;
    std::shared_ptr<NSError> error;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        const GKFakeService::Script& script = GKState().script;
        error = script.scoresError;
        if (error == nullptr)
        {
            // Ranks start at 1 and the vector at 0: location 26 with length 25 reads indices 25 to
            // 49. Location 0 is treated like 1, and a range past the end is cut to the scores that
            // exist.
            const uint64_t first = range.location > 0 ? range.location - 1 : 0;
            for (uint64_t i = first; i < script.scores.size() && i < first + range.length; ++i)
                scores.push_back(script.scores[i]);
            // Set on the leaderboard before the handler runs; after an error the earlier values
            // remain.
            title = script.leaderboardTitle;
            maxRange = script.maxRange;
            localPlayerScore = script.localPlayerScore;
        }
    }
    // Must be set before GKComplete, which may run the handler inside the call; setting it
    // afterwards would leave the flag on for good.
    m_Loading = true;
    // Captures this as a raw pointer, so the leaderboard has to outlive the pending completion.
    GKComplete([this, completion, scores, error] {
        // Cleared first, so the handler can start another load. Nothing touches the leaderboard
        // after the handler, which may therefore release it.
        m_Loading = false;
        completion(scores, error);
    });
}

void GKViewController::presentOver(void* parentController, bool animated)
{
    GKJournal(std::string("present ") + screenName() + (category.empty() ? "" : " " + category) +
              (animated ? " animated" : ""));
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    // Shares ownership with an empty pointer, so it refers to the controller without keeping it
    // alive. The controller must be dismissed before it is destroyed. Presenting another one
    // simply replaces it.
    GKState().presented = std::shared_ptr<GKViewController>(std::shared_ptr<GKViewController>(), this);
    GKState().presentedOver = parentController;
}

void GKViewController::dismiss(bool animated)
{
    GKJournal(std::string("dismiss ") + screenName() + (animated ? " animated" : ""));
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    // Only the controller on screen clears the state; dismissing one that was already replaced
    // leaves its successor shown.
    if (GKState().presented.get() == this)
    {
        GKState().presented.reset();
        GKState().presentedOver = nullptr;
    }
}

namespace GKFakeService
{
void Install(bool installed)
{
    // Comes before the lock is taken: workers need the mutex to finish, so joining them while
    // holding it would deadlock. Jobs still queued for the workers run against the old state
    // before it is reset.
    StopWorkers();
    GKServiceState& state = GKState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    state.installed = installed;
    state.missingClasses.clear();
    state.mode = kCompleteAtOnce;
    state.script = Script();
    state.journal.clear();
    state.authenticated = false;
    GKLocalPlayer::localPlayer()->signOut();
    state.presented.reset();
    state.presentedOver = nullptr;
}

bool IsInstalled()
{
    return GKFrameworkAvailable();
}

void SetClassMissing(const std::string& className, bool missing)
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    if (missing)
        GKState().missingClasses.insert(className);
    else
        GKState().missingClasses.erase(className);
}

void SetCompletionMode(CompletionMode mode)
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    GKState().mode = mode;
}

// Gives the live script, so edits count from the next request. No lock is taken: edit it while no
// other thread is using the service. The reference survives Install, which assigns a new value to
// the same object.
Script& GetScript()
{
    return GKState().script;
}

void WaitForWorkers()
{
    GKServiceState& state = GKState();
    std::unique_lock<std::recursive_mutex> lock(state.mutex);
    // Covers the worker threads only, not handlers sent to the main queue. It must not be called
    // from a worker's handler, whose own job counts as running and would keep the wait from
    // ending.
    state.jobsChanged.wait(lock, [&state] { return state.jobs.empty() && state.runningJobs == 0; });
}

void StopWorkers()
{
    GKServiceState& state = GKState();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        state.stopWorkers = true;
        state.jobsChanged.notify_all();
        // The threads are moved to a local list so that the joins happen without the lock, which
        // the workers need in order to finish. A worker must not call this, as it would try to
        // join itself.
        workers.swap(state.workers);
    }
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    // Reset after the joins, or workers started later would quit as soon as the queue was empty.
    state.stopWorkers = false;
}

// Reading also empties the journal, so each call returns only the lines written since the last
// one.
std::vector<std::string> TakeJournal()
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    std::vector<std::string> journal;
    journal.swap(GKState().journal);
    return journal;
}

std::string PresentedScreen()
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    return GKState().presented != nullptr ? GKState().presented->screenName() : "";
}

void* PresentedOver()
{
    std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
    return GKState().presentedOver;
}

bool CloseScreen()
{
    GKViewController* controller = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(GKState().mutex);
        // Only the pointer is fetched under the lock. The delegate is called without it and can
        // dismiss the controller or call the service freely.
        controller = GKState().presented.get();
    }
    if (controller == nullptr || controller->delegate == nullptr)
        return false;
    GKJournal(std::string("close ") + controller->screenName());
    // Plays the user closing the screen. The presented state is not cleared here; PresentedScreen
    // goes on naming the screen until dismiss is called. The controller is not touched afterwards,
    // since the delegate may destroy it.
    controller->delegate->viewControllerDidFinish(controller);
    return true;
}
}
