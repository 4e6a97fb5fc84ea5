// The game service's achievements, scores, leaderboards and screens.
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>

#include "Classes/Korva/KorvaShellInterface.h"
#include "KorvaEngine/GameCenterData.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/GameKit/GameKit.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

// The shell's root view controller; a program built without the shell presents over nothing.
extern "C" void* KorvaGetGLViewController() __attribute__((weak));

namespace GameCenter
{
// GameCenter.cpp defines these through its accessor macro and GameCenter.h does not list them, so
// the signatures here must be kept in step by hand.
const void* GcScoreClass();
const void* GcAchievementClass();
const void* GcAchievementDescriptionClass();
const void* GcLeaderboardClass();
const void* GcLeaderboardViewControllerClass();
const void* GcAchievementViewControllerClass();

namespace
{
// The achievement cache and the banner setting, shared by the main thread and completions: never held while
// calling the service or a script.
std::mutex gGcAchievementMutex;
// Null means that no load has succeeded yet, which differs from an empty map: a loaded account
// without achievements. ReportProgress uses the null to decide whether a report has to wait for a
// load.
std::shared_ptr<std::map<std::string, std::shared_ptr<GKAchievement>>> gGcAchievementCache;
// Read when ReportGcWithCache makes a new cache entry, and passed on with that entry from then on.
bool gGcShowBanner = false;

typedef std::vector<std::shared_ptr<GKAchievement>> GcAchievementList;

// A date as the platform describes it: "YYYY-MM-DD hh:mm:ss +0000".
std::string GcDateText(double secondsSince1970)
{
    // The cast drops fractions, so 0.9 gives "1970-01-01 00:00:00 +0000".
    const std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    // Converts to UTC, which makes the fixed +0000 in the format true. It fills the local struct,
    // whereas gmtime shares one buffer between threads.
    gmtime_r(&seconds, &parts);
    // With a four-digit year the text takes 25 characters and the ending zero, so 40 bytes leave
    // room.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// Has no null case of its own: an empty text is handed to scripting_string_new as well. The thread
// must be attached to the script runtime.
ScriptingString* GcNullableString(const std::string& text)
{
    return scripting_string_new(text.c_str());
}

// Writes straight into the record, which may be an element of a script array. It makes a script
// string, so the caller must be attached.
void FillGcAchievementData(KorvaEngine::GcAchievementData& record, const GKAchievement& achievement)
{
    record.m_Identifier = reinterpret_cast<BrannocString*>(GcNullableString(achievement.identifier));
    record.m_PercentCompleted = achievement.percentComplete;
    record.m_Completed = achievement.completed() ? 1 : 0;
    record.m_Hidden = achievement.hidden ? 1 : 0;
    record.m_LastReportedDate = static_cast<int32_t>(achievement.lastReportedDate);
}

// Serves both the elements of a score array and the separate record of the local player's score;
// the caller must be attached.
void FillGcScoreData(KorvaEngine::GcScoreData& record, const GKScore& score)
{
    record.m_Category = reinterpret_cast<BrannocString*>(GcNullableString(score.category));
    // The 64-bit score crosses to scripts as two 32-bit halves. 5000000000 becomes low 705032704
    // and high 1; -1 becomes -1 in both. Going through the unsigned type makes the shift bring in
    // zeros and not copies of the sign.
    const uint64_t value = static_cast<uint64_t>(score.value);
    record.m_ValueLow = static_cast<int32_t>(value & 0xFFFFFFFFu);
    record.m_ValueHigh = static_cast<int32_t>(value >> 32);
    record.m_Date = static_cast<int32_t>(score.date);
    record.m_FormattedValue = reinterpret_cast<BrannocString*>(GcNullableString(score.formattedValue));
    record.m_PlayerID = reinterpret_cast<BrannocString*>(GcNullableString(score.playerID));
    record.m_Rank = score.rank;
}

// Call it without holding the achievement mutex. The result is queued and not delivered directly,
// so the completion may come on any thread.
void SendGcAchievementReport(const std::shared_ptr<GKAchievement>& achievement)
{
    achievement->reportAchievementWithCompletionHandler([](const std::shared_ptr<NSError>& error) {
        TriggerCallbackOnMainThread("ProgressCallbackWrapper", error == nullptr ? 1 : 0);
    });
}

// Reports through the cache: a new percent above the cached one is sent, anything else is answered with 0.
void ReportGcWithCache(const std::string& identifier, double percent)
{
    // Still null after the locked block if there is nothing to send, which then leads to the
    // answer 0.
    std::shared_ptr<GKAchievement> toSend;
    {
        std::lock_guard<std::mutex> lock(gGcAchievementMutex);
        // Both paths in ReportProgress make sure of a cache before they call this, so it is
        // missing only if ResetGcAchievementState ran in between. No answer is queued then.
        if (gGcAchievementCache == nullptr)
            return;
        auto found = gGcAchievementCache->find(identifier);
        if (found != gGcAchievementCache->end())
        {
            GKAchievement& cached = *found->second;
            // With 40 cached, a report of 55 is sent, while 40 or 30 is answered with 0. Once 100
            // is cached, nothing more is sent for that achievement.
            if (cached.percentComplete < 100 && percent > cached.percentComplete)
            {
                // Raised before the service has answered, so a second report of the same percent
                // gets 0 even while the first is still under way.
                cached.percentComplete = percent;
                toSend = found->second;
            }
        }
        else
        {
            printf_console("Looking for %s, cache count is %zu\n", identifier.c_str(), gGcAchievementCache->size());
            // An identifier the cache does not know is sent with any percent, even 0, and becomes
            // a cache entry for later comparisons.
            toSend = std::make_shared<GKAchievement>(identifier);
            toSend->percentComplete = percent;
            if (VerifyOSVersion("5.0"))
                toSend->showsCompletionBanner = gGcShowBanner;
            (*gGcAchievementCache)[identifier] = toSend;
        }
        // The service is sent a copy taken under the lock: the cached object may change on another thread.
        if (toSend != nullptr)
        {
            // The service sees only what is copied here: a further field set on the cached object
            // must be added to this list to reach it.
            auto snapshot = std::make_shared<GKAchievement>(toSend->identifier);
            snapshot->percentComplete = toSend->percentComplete;
            snapshot->hidden = toSend->hidden;
            snapshot->lastReportedDate = toSend->lastReportedDate;
            snapshot->showsCompletionBanner = toSend->showsCompletionBanner;
            toSend = snapshot;
        }
    }
    // The mutex has been released by now. Each call that found a cache leads to one
    // ProgressCallbackWrapper, either from the send's completion or from the queue entry below.
    if (toSend != nullptr)
        SendGcAchievementReport(toSend);
    else
        TriggerCallbackOnMainThread("ProgressCallbackWrapper", 0);
}

// The map shares the achievement objects with the list and does not copy them, so changing a cache
// entry changes the loaded object too. If an identifier occurs twice, the later one stays.
std::shared_ptr<std::map<std::string, std::shared_ptr<GKAchievement>>> GcCacheOf(const GcAchievementList& list)
{
    auto cache = std::make_shared<std::map<std::string, std::shared_ptr<GKAchievement>>>();
    for (const std::shared_ptr<GKAchievement>& achievement : list)
        (*cache)[achievement->identifier] = achievement;
    return cache;
}
} // namespace

// Declared ahead because the screens it clears are defined at the end of the file.
void ResetGcScreens();

// Called by ResetGameCenterForTests. The next ReportProgress then has to load the cache again.
void ResetGcAchievementState()
{
    {
        // Covers the cache and banner setting only; the block ends before the screens are reset,
        // as they are not guarded by this mutex.
        std::lock_guard<std::mutex> lock(gGcAchievementMutex);
        gGcAchievementCache.reset();
        gGcShowBanner = false;
    }
    ResetGcScreens();
}

// Achievement descriptions

void GcAchievementDescription::LoadAchievementDescriptions()
{
    if (GcAchievementDescriptionClass() == nullptr)
        return;
    // The script gets the count first, then each description by index, then the images as they
    // arrive, and at last one trigger that ends the request.
    GKAchievementDescription::loadAchievementDescriptionsWithCompletionHandler(
        [](const std::vector<std::shared_ptr<GKAchievementDescription>>& descriptions,
           const std::shared_ptr<NSError>& error) {
            if (error != nullptr)
            {
                NSLog("Failed to load achievement descriptions %s\n", error->localizedDescription().c_str());
                // Both calls go through the queue, in this order, so the list is cleared before
                // the script is told that the request has ended.
                TriggerCallbackOnMainThread("ClearAchievementDescriptions", 0);
                TriggerCallbackOnMainThread("TriggerAchievementDescriptionCallback");
                return;
            }
            const int count = static_cast<int>(descriptions.size());
            // Called directly and not queued, because the SetAchievementDescription calls below
            // are direct too and would otherwise overtake it.
            InvokeGameCenterCallback("ClearAchievementDescriptions", count);
            // Without descriptions there is no image completion to end the request, so the end is
            // queued here.
            if (count == 0)
                TriggerCallbackOnMainThread("TriggerAchievementDescriptionCallback");
            // One counter per request: its last image completion ends it.
            auto finished = std::make_shared<std::atomic<int>>(0);
            for (int i = 0; i < count; ++i)
            {
                const GKAchievementDescription& description = *descriptions[i];
                // Zeroed anew for each description and passed by address; it is gone after this
                // round of the loop.
                KorvaEngine::GcAchievementDescriptionData record{};
                {
                    // Attached only while the strings are made and handed over. The image
                    // completion attaches for itself, since it may run later on another thread.
                    ScopedThreadAttach attach(GetRememberedScriptingDomain());
                    if (attach.CanCallScripts())
                    {
                        record.m_Identifier = reinterpret_cast<BrannocString*>(GcNullableString(description.identifier));
                        record.m_Title = reinterpret_cast<BrannocString*>(GcNullableString(description.title));
                        record.m_AchievedDescription =
                            reinterpret_cast<BrannocString*>(GcNullableString(description.achievedDescription));
                        record.m_UnachievedDescription =
                            reinterpret_cast<BrannocString*>(GcNullableString(description.unachievedDescription));
                        record.m_Hidden = description.hidden ? 1 : 0;
                        record.m_Points = description.maximumPoints;
                        InvokeGameCenterCallback("SetAchievementDescription", &record, i);
                    }
                }
                // Started even if the description could not be handed to scripts, because every
                // index must be counted for the request to end.
                description.loadImageWithCompletionHandler(
                    [i, count, finished](const std::shared_ptr<UIImage>& image, const std::shared_ptr<NSError>& error) {
                        // A failed image is left out without a placeholder, unlike a user photo.
                        if (error == nullptr)
                        {
                            ScopedThreadAttach attach(GetRememberedScriptingDomain());
                            if (attach.CanCallScripts())
                                InvokeGameCenterCallbackWithObject("SetAchievementDescriptionImage",
                                                                   GCImageToTexture2D(image.get()), i);
                        }
                        // Counts failed images as well. With two descriptions the completions get
                        // 0 and 1 from fetch_add, and the one with 1 queues the end.
                        if (finished->fetch_add(1) + 1 == count)
                            TriggerCallbackOnMainThread("TriggerAchievementDescriptionCallback");
                    });
            }
        });
}

// Achievements

void GcAchievement::LoadAchievements()
{
    if (GcAchievementClass() == nullptr)
        return;
    GKAchievement::loadAchievementsWithCompletionHandler(
        [](const GcAchievementList& achievements, const std::shared_ptr<NSError>& error) {
            // Needed for the whole handler, since the array, its strings and the callback all
            // belong to the script runtime.
            ScopedThreadAttach attach(GetRememberedScriptingDomain());
            if (!attach.CanCallScripts())
                return;
            const CommonScriptingClasses& common = GetCommonScriptingClasses();
            // Serves as the element size for both creating the array and finding its elements, so
            // the script class must have the same layout as this struct.
            const int elementSize = sizeof(KorvaEngine::GcAchievementData);
            if (error != nullptr)
            {
                NSLog("Failed to load achievements %s\n", error->localizedDescription().c_str());
                // A failed load still answers, with an array of length 0, and leaves the current
                // cache as it is.
                InvokeGameCenterCallback("AchievementCallbackWrapper",
                                         scripting_array_new(common.gcAchievementData, elementSize, 0));
                return;
            }
            ScriptingArray* array = scripting_array_new(common.gcAchievementData, elementSize, achievements.size());
            for (size_t i = 0; i < achievements.size(); ++i)
            {
                const GKAchievement& achievement = *achievements[i];
                NSLog("Nr %d: %s - %d - %s\n", static_cast<int>(i), achievement.identifier.c_str(),
                      achievement.completed() ? 1 : 0, GcDateText(achievement.lastReportedDate).c_str());
                // If the array could not be made, the entries are still logged and the cache is
                // still built; only the filling is skipped.
                if (array != nullptr)
                    FillGcAchievementData(*static_cast<KorvaEngine::GcAchievementData*>(
                                              scripting_array_element_ptr(array, i, elementSize)),
                                          achievement);
            }
            {
                // The cache is replaced before the script hears of the load, so a ReportProgress
                // made from the callback finds it. The lock must end before that callback, because
                // ReportProgress takes the same non-recursive mutex and would deadlock on this
                // thread.
                std::lock_guard<std::mutex> lock(gGcAchievementMutex);
                gGcAchievementCache = GcCacheOf(achievements);
            }
            InvokeGameCenterCallback("AchievementCallbackWrapper", array);
        });
}

// With a cache the report is decided at once. Without one it waits for the load started below and
// is made from the completion.
void GcAchievement::ReportProgress(const char* identifier, double percent)
{
    if (GcAchievementClass() == nullptr || identifier == nullptr)
        return;
    // Copied because the caller's text may be gone when the completion runs.
    const std::string name = identifier;
    bool reportedNow = false;
    {
        // Held just for this test: ReportGcWithCache locks the same mutex again.
        std::lock_guard<std::mutex> lock(gGcAchievementMutex);
        reportedNow = gGcAchievementCache != nullptr;
    }
    if (reportedNow)
        ReportGcWithCache(name, percent);
    // The reload only builds a missing cache; a report already answered is not made again.
    GKAchievement::loadAchievementsWithCompletionHandler(
        [name, percent, reportedNow](const GcAchievementList& achievements, const std::shared_ptr<NSError>& error) {
            // If the load fails, the cache stays null and the next report tries the load again.
            if (error != nullptr || reportedNow)
                return;
            {
                std::lock_guard<std::mutex> lock(gGcAchievementMutex);
                // Tested again because another load may have built the cache in the meantime.
                // Suppose two reports wait at once: the first completion builds the cache and
                // raises an entry to 50, and replacing the map here would lose that 50.
                if (gGcAchievementCache == nullptr)
                    gGcAchievementCache = GcCacheOf(achievements);
            }
            ReportGcWithCache(name, percent);
        });
}

void GcAchievement::ResetAllAchievements()
{
    if (GcAchievementClass() == nullptr)
        return;
    GKAchievement::resetAchievementsWithCompletionHandler([](const std::shared_ptr<NSError>& error) {
        // The script gets 1 if the service reported no error and 0 otherwise.
        TriggerCallbackOnMainThread("TriggerResetAchievementCallback", error == nullptr ? 1 : 0);
    });
}

void GcAchievement::ShowDefaultAchievementBanner(bool show)
{
    // The setting reaches achievements that enter the cache through a later report; entries
    // already there keep the value they have.
    std::lock_guard<std::mutex> lock(gGcAchievementMutex);
    gGcShowBanner = show;
}

int GcAchievement::GetCachedAchievementCount()
{
    std::lock_guard<std::mutex> lock(gGcAchievementMutex);
    return gGcAchievementCache != nullptr ? static_cast<int>(gGcAchievementCache->size()) : -1;
}

// Scores and leaderboards

namespace
{
// The script leaderboard object a load answers, held weakly; freed with the last holder.
struct GcLeaderboardTarget
{
    // 0 means that no object is registered, which PerformLoadScores treats like a collected one.
    int handle = 0;
    // The leaderboard and each running load share this object, so the handle stays valid for a
    // load even if the leaderboard is destroyed or registers another object meanwhile.
    ~GcLeaderboardTarget()
    {
        if (handle != 0)
            scripting_gchandle_free(handle);
    }
};

// Finds the method by name on the target's own class, lets fill add the arguments and then runs
// it. The call has finished on return, so fill may refer to the caller's locals.
void CallGcLeaderboardMethod(ScriptingObject* target, const char* name, const std::function<void(ScriptingArguments&)>& fill,
                             bool checked)
{
    ScriptingInvocation invocation(scripting_object_get_class(target), name);
    invocation.object = target;
    fill(invocation.arguments);
    if (checked)
        invocation.InvokeChecked();
    else
        invocation.Invoke();
}

// Serves two callers. In leaderboard mode the results go into the registered script object and
// LeaderboardCallbackWrapper then reports 1 or 0; otherwise the score array itself goes to
// ScoreLoaderCallbackWrapper.
void PerformLoadScores(const std::shared_ptr<GKLeaderboard>& leaderboard,
                       const std::shared_ptr<GcLeaderboardTarget>& target, bool leaderboardMode)
{
    // Capturing both shared pointers keeps the leaderboard and the weak handle alive until the
    // answer, even if Create or RegisterManagedSelf replaces them during the load.
    leaderboard->loadScoresWithCompletionHandler([leaderboard, target, leaderboardMode](
                                                     const std::vector<std::shared_ptr<GKScore>>& scores,
                                                     const std::shared_ptr<NSError>& error) {
        ScopedThreadAttach attach(GetRememberedScriptingDomain());
        if (!attach.CanCallScripts())
            return;
        const CommonScriptingClasses& common = GetCommonScriptingClasses();
        const int elementSize = sizeof(KorvaEngine::GcScoreData);
        // On an error the array is made empty, and in score mode that empty array is the answer.
        const size_t count = error != nullptr ? 0 : scores.size();
        ScriptingArray* array = scripting_array_new(common.gcScoreData, elementSize, count);
        if (error != nullptr)
        {
            NSLog("Failed to load scores %s\n", error->localizedDescription().c_str());
            if (leaderboardMode)
                TriggerCallbackOnMainThread("LeaderboardCallbackWrapper", 0);
        }
        else
        {
            for (size_t i = 0; i < count; ++i)
            {
                const GKScore& score = *scores[i];
                NSLog("Nr %d: %s - %s - %s\n", static_cast<int>(i), score.playerID.c_str(),
                      score.formattedValue.c_str(), GcDateText(score.date).c_str());
                if (array != nullptr)
                    FillGcScoreData(
                        *static_cast<KorvaEngine::GcScoreData*>(scripting_array_element_ptr(array, i, elementSize)), score);
            }
            // The handle is weak, so this is null once the script object has been collected. The
            // scores are dropped then, but the callback below is still queued.
            ScriptingObject* object =
                target != nullptr && target->handle != 0 ? scripting_gchandle_get_target(target->handle) : nullptr;
            if (leaderboardMode)
            {
                if (object != nullptr)
                {
                    CallGcLeaderboardMethod(object, "SetScores", [array](ScriptingArguments& a) { a.AddArray(array); },
                                            true);
                    // There may be no score for the local player; SetLocalScore is then not
                    // called.
                    if (leaderboard->localPlayerScore != nullptr)
                    {
                        KorvaEngine::GcScoreData local{};
                        FillGcScoreData(local, *leaderboard->localPlayerScore);
                        CallGcLeaderboardMethod(object, "SetLocalScore",
                                                [&local](ScriptingArguments& a) { a.AddStruct(&local); }, false);
                    }
                    // Boxing reads the value through its address, so it needs a local of exactly
                    // 32 bits to match the script type.
                    const uint32_t maxRange = leaderboard->maxRange;
                    ScriptingObject* boxed = scripting_value_box(common.systemUInt32, &maxRange);
                    CallGcLeaderboardMethod(object, "SetMaxRange",
                                            [boxed](ScriptingArguments& a) { a.AddObject(boxed); }, false);
                    // The copy keeps the characters valid while the call uses the pointer from
                    // c_str.
                    const std::string title = leaderboard->title;
                    CallGcLeaderboardMethod(object, "SetTitle",
                                            [&title](ScriptingArguments& a) { a.AddString(title.c_str()); }, false);
                }
                // Queued after the direct setter calls, so the object is already filled when the
                // script gets this callback.
                TriggerCallbackOnMainThread("LeaderboardCallbackWrapper", 1);
                return;
            }
        }
        // Reached in score mode after success and after an error alike. A failed leaderboard load
        // also gets here, but its answer has already been queued.
        if (!leaderboardMode)
            InvokeGameCenterCallback("ScoreLoaderCallbackWrapper", array);
    });
}
} // namespace

void GcScore::ReportScore(int64_t value, const char* leaderboardID)
{
    if (GcScoreClass() == nullptr)
        return;
    auto score = std::make_shared<GKScore>();
    score->category = leaderboardID != nullptr ? leaderboardID : "";
    score->value = value;
    // The lambda holds the score object so that it lives until the service has answered.
    score->reportScoreWithCompletionHandler([score](const std::shared_ptr<NSError>& error) {
        TriggerCallbackOnMainThread("ScoreCallbackWrapper", error == nullptr ? 1 : 0);
    });
}

void GcScore::LoadScores(const char* leaderboardID)
{
    if (GcLeaderboardClass() == nullptr)
        return;
    auto leaderboard = std::make_shared<GKLeaderboard>();
    leaderboard->category = leaderboardID != nullptr ? leaderboardID : "";
    leaderboard->timeScope = 2;
    // An NSRange is a start and a length, so this asks for a single score, the one at position 1.
    leaderboard->range = NSRange{1, 1};
    // No target object is needed, because in this mode the array goes to a static script method.
    PerformLoadScores(leaderboard, nullptr, false);
}

// Starts without a platform leaderboard: until Create succeeds, LoadScores does nothing and
// Loading returns false.
GcLeaderboard::GcLeaderboard() = default;
GcLeaderboard::~GcLeaderboard() = default;

// Calling it again replaces the leaderboard; a load still running keeps the old one alive through
// its own pointer. If the class is missing, the member stays as it was.
void GcLeaderboard::Create()
{
    if (GcLeaderboardClass() != nullptr)
        m_Leaderboard = std::make_shared<GKLeaderboard>();
}

// Turns the script array into plain strings for the overload below. A null array gives an empty
// list.
void GcLeaderboard::Create(ScriptingArray* playerIDs)
{
    std::vector<std::string> ids;
    std::shared_ptr<void> array = ScriptingArrayToNSArray(playerIDs);
    for (const NSObjectRef& object : static_cast<NSArray*>(array.get())->objects())
        if (const NSString* text = dynamic_cast<const NSString*>(object.get()))
            ids.push_back(text->string());
    Create(ids);
}

void GcLeaderboard::Create(const std::vector<std::string>& playerIDs)
{
    if (GcLeaderboardClass() != nullptr)
        m_Leaderboard = std::make_shared<GKLeaderboard>(playerIDs);
}

// The weak handle lets the script object be collected although it is registered here. A new target
// is made each time instead of changing the old one, because running loads may still use that.
void GcLeaderboard::RegisterManagedSelf(ScriptingObject* object)
{
    auto target = std::make_shared<GcLeaderboardTarget>();
    target->handle = object != nullptr ? scripting_gchandle_weak_new(object) : 0;
    m_Target = target;
}

void GcLeaderboard::LoadScores(const char* leaderboardID, int firstRank, int count, int playerScope, int timeScope)
{
    GKLeaderboard* leaderboard = static_cast<GKLeaderboard*>(m_Leaderboard.get());
    if (leaderboard == nullptr)
        return;
    leaderboard->category = leaderboardID != nullptr ? leaderboardID : "";
    leaderboard->timeScope = timeScope;
    leaderboard->playerScope = playerScope;
    // Negative values are raised to 0 before the cast, since -1 as an unsigned 64-bit number would
    // be 18446744073709551615. A first rank of 1 and a count of 10 give the range {1, 10}.
    leaderboard->range = NSRange{static_cast<uint64_t>(firstRank < 0 ? 0 : firstRank),
                                 static_cast<uint64_t>(count < 0 ? 0 : count)};
    // The members are stored as void pointers, so these casts rely on Create and
    // RegisterManagedSelf having put exactly these types there. Without a registered object the
    // target is null, which the load accepts.
    PerformLoadScores(std::static_pointer_cast<GKLeaderboard>(m_Leaderboard),
                      std::static_pointer_cast<GcLeaderboardTarget>(m_Target), true);
}

bool GcLeaderboard::Loading() const
{
    const GKLeaderboard* leaderboard = static_cast<const GKLeaderboard*>(m_Leaderboard.get());
    return leaderboard != nullptr && leaderboard->isLoading();
}

// Screens

namespace
{
// Presents a screen and acts as its delegate; released when the player closes it.
class GcScreenWrapper : public GKViewControllerDelegate
{
public:
    explicit GcScreenWrapper(std::shared_ptr<GKViewController> controller) : m_Controller(std::move(controller))
    {
        // The controller gets a plain pointer to this wrapper, so the destructor has to take it
        // back.
        m_Controller->delegate = this;
    }
    // The controller can outlive the wrapper, as it does while being dismissed, and would
    // otherwise keep a dangling delegate.
    ~GcScreenWrapper() override { m_Controller->delegate = nullptr; }
    void Present()
    {
        // The function is a weak symbol: its address is null if nothing defines it, so it must be
        // tested before the call.
        m_Controller->presentOver(KorvaGetGLViewController != nullptr ? KorvaGetGLViewController() : nullptr, true);
    }
    void viewControllerDidFinish(GKViewController* controller) override;

    std::shared_ptr<GKViewController> m_Controller;
};

// One slot for each kind of screen. A filled slot means the screen is open and stops a second one
// from being shown.
std::unique_ptr<GcScreenWrapper> gGcAchievementsScreen;
std::unique_ptr<GcScreenWrapper> gGcLeaderboardScreen;

void GcScreenWrapper::viewControllerDidFinish(GKViewController* controller)
{
    // The wrapper goes first; the controller it held stays alive until the screen is dismissed.
    std::shared_ptr<GKViewController> keep = m_Controller;
    // Either reset destroys this very object, so no member may be touched afterwards; only the
    // local pointer is used from here on.
    if (gGcAchievementsScreen.get() == this)
        gGcAchievementsScreen.reset();
    else if (gGcLeaderboardScreen.get() == this)
        gGcLeaderboardScreen.reset();
    keep->dismiss(true);
}
} // namespace

// Destroys the wrappers, which detaches them as delegates; it does not dismiss the screens.
void ResetGcScreens()
{
    gGcAchievementsScreen.reset();
    gGcLeaderboardScreen.reset();
}

void GcAchievementDescription::ShowAchievementsUI()
{
    if (GcAchievementViewControllerClass() == nullptr || gGcAchievementsScreen != nullptr)
        return;
    // The slot is filled before presenting, so viewControllerDidFinish can find the wrapper there
    // whenever the call comes.
    gGcAchievementsScreen = std::make_unique<GcScreenWrapper>(std::make_shared<GKAchievementViewController>());
    gGcAchievementsScreen->Present();
}

void GcLeaderboard::ShowLeaderboardUI()
{
    if (GcLeaderboardViewControllerClass() == nullptr || gGcLeaderboardScreen != nullptr)
        return;
    gGcLeaderboardScreen = std::make_unique<GcScreenWrapper>(std::make_shared<GKLeaderboardViewController>());
    gGcLeaderboardScreen->Present();
}

// Without an identifier the controller keeps its own defaults and timeScope is ignored as well.
void GcLeaderboard::ShowLeaderboardUI(const char* leaderboardID, int timeScope)
{
    if (GcLeaderboardViewControllerClass() == nullptr || gGcLeaderboardScreen != nullptr)
        return;
    auto controller = std::make_shared<GKLeaderboardViewController>();
    if (leaderboardID != nullptr)
    {
        controller->category = leaderboardID;
        controller->timeScope = timeScope;
    }
    gGcLeaderboardScreen = std::make_unique<GcScreenWrapper>(controller);
    gGcLeaderboardScreen->Present();
}
} // namespace GameCenter
