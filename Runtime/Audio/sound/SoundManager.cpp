/*
 * Opens kit sounds and carries them from opening to release by moving their instances between
 * three lists: loading, loaded and disposed. Non-blocking opens start on the loading list and
 * blocking ones on the loaded list. Update drives the rest: it polls what is loading, starts
 * channels that waited for the sound, then frees disposed instances whose open has ended. An
 * instance links through a single node, so pushing it onto one list takes it off the previous one.
 * The destructor depends on this cycle too, running updates until nothing is loading or disposed.
 */
#include "Runtime/Audio/sound/SoundManager.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
const double kWatchDogSeconds = 15.0;
const useconds_t kFlushSleepMicroseconds = 10000;

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SoundManagerWatchDog::Clock gWatchDogClock = &SteadySeconds;

// The extra information of a resource open: the slice of the file and the instance's tagged user data.
FMOD_CREATESOUNDEXINFO ResourceOpenInfo(const StreamedResource& resource, SoundHandle::Instance& instance)
{
    FMOD_CREATESOUNDEXINFO info;
    // Zeroing first leaves the fields not set below at the kit's defaults, including an unknown
    // sound type. GetHandle's check before its second open relies on that.
    std::memset(&info, 0, sizeof(info));
    info.cbsize = sizeof(info);
    info.fileoffset = static_cast<unsigned int>(resource.m_Offset);
    info.length = static_cast<unsigned int>(resource.m_Size);
    info.userdata = &instance.m_UserData;
    return info;
}
}

// SoundManagerWatchDog

SoundManagerWatchDog::SoundManagerWatchDog(const char* file, int line)
    : m_File(file), m_Line(line), m_Start(gWatchDogClock())
{
}

// Compares the time since construction with the limit: 15.0 seconds exactly still returns,
// anything above ends the process. Callers therefore need no timeout path, because their loop
// either finishes or never returns.
void SoundManagerWatchDog::Update()
{
    if (gWatchDogClock() - m_Start <= kWatchDogSeconds)
        return;
    printf_console("Stuck in loop at %s line %d\n", m_File, m_Line);
    DebugStringToFile(Format("Stuck in loop at %s line %d", m_File, m_Line).c_str(), 0, __FILE__, __LINE__, kError);
    std::exit(1);
}

// Null restores the steady clock. A guard already running keeps the start time it read from the
// former clock, so swap clocks only while none is alive.
void SoundManagerWatchDog::SetClock(Clock clock)
{
    gWatchDogClock = clock != nullptr ? clock : &SteadySeconds;
}

// SoundManager

SoundManager* GetSoundManager()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager != nullptr ? manager->GetSoundManager() : nullptr;
}

SoundManager::SoundManager(FMOD::System* system) : m_System(system)
{
    GlobalCallbacks::Get().exitPlayMode.Register(&SoundManager::OnExitPlayMode);
}

// The order matters. The callback goes first so that leaving play mode cannot reach a manager
// being torn down. Opens still in progress are then drained, since their instances cannot be freed
// yet, and only after that are the loaded sounds disposed and flushed.
SoundManager::~SoundManager()
{
    AUDIO_MAINTHREAD_CHECK();
    GlobalCallbacks::Get().exitPlayMode.Unregister(&SoundManager::OnExitPlayMode);
    {
        SoundManagerWatchDog watchDog(__FILE__, __LINE__);
        while (!m_LoadingSounds.empty())
        {
            Update();
            m_System->update();
            watchDog.Update();
        }
    }
    {
        // Disposed here whether or not the global manager still names this one (a clip that outlives the
        // manager would otherwise leave its instance behind).
        SafeIterator<InstanceList> it(m_LoadedSounds);
        while (ListNode<SoundHandle::Instance>* node = it.Next())
        {
            SoundHandle::Instance* instance = node->GetData();
            instance->Dispose();
            DisposeSound(instance);
        }
    }
    FlushDisposedSounds();
    // Channels still playing end with the kit's next update; none may point at this list afterwards.
    m_System->update();
    m_Channels.clear();
    m_ModifiedClips.clear();
}

// Reuse looks only at the loaded list, so asking again for a sound that is still loading opens a
// second instance. The shareable flag tested is the existing instance's, not the caller's, and a
// reused instance ignores the clip and flags passed in.
SoundHandle SoundManager::GetHandle(const StreamedResource& resource, int subsoundIndex, FMOD_MODE mode,
                                    uint32_t flags, SampleClip* clip, bool forceNew)
{
    AUDIO_MAINTHREAD_CHECK();
    if (!forceNew)
    {
        for (InstanceList::iterator it = m_LoadedSounds.begin(); it != m_LoadedSounds.end(); ++it)
        {
            SoundHandle::Instance* instance = it->GetData();
            if (instance->m_Resource == resource && instance->m_SubsoundIndex == subsoundIndex &&
                instance->m_Mode == mode && (instance->m_Flags & SoundHandle::kFlagShareable) != 0)
                return instance->GetHandle();
        }
    }

    SoundHandle::Instance* instance =
        KORVA_NEW(SoundHandle::Instance, kMemAudio)(subsoundIndex, mode, flags, resource, clip);
    instance->m_LoadState = SoundHandle::kLoadStateOpeningBank;
    const bool nonBlocking = (mode & FMOD_NONBLOCKING) != 0;
    if (nonBlocking)
        m_LoadingSounds.push_back(instance->m_Node);
    else
        m_LoadedSounds.push_back(instance->m_Node);

    FMOD_CREATESOUNDEXINFO info = ResourceOpenInfo(resource, *instance);
    if (!nonBlocking)
        info.suggestedsoundtype = FMOD_SOUND_TYPE_FSB;
    FMOD_RESULT result = m_System->createSound(resource.m_Source.c_str(), mode, &info, &instance->m_FSB);
    // Only a blocking open suggests a type, so only it can get here. The second attempt leaves the
    // kit to detect the format; a non-blocking open already began with the unknown type.
    if (result == FMOD_ERR_FORMAT && info.suggestedsoundtype != FMOD_SOUND_TYPE_UNKNOWN)
    {
        info.suggestedsoundtype = FMOD_SOUND_TYPE_UNKNOWN;
        result = m_System->createSound(resource.m_Source.c_str(), mode, &info, &instance->m_FSB);
    }
    if (result != FMOD_OK)
    {
        DebugStringToFile(Format("Error: Cannot create FMOD::Sound instance for resource %s, (%s)",
                                 resource.m_Source.c_str(), FMOD_ErrorString(result))
                              .c_str(),
                          0, __FILE__, __LINE__, kError, instance->GetClipInstanceID());
        instance->m_FSB = nullptr;
        // Deleted directly instead of through the disposed list, because no handle to the instance
        // has been given out yet.
        KORVA_DELETE(instance, kMemAudio);
        return SoundHandle();
    }
    // Success here means only that the open has begun. A later failure shows up as the failed load
    // state, which Update handles.
    if (nonBlocking)
        return instance->GetHandle();
    if (!AwaitLoading(*instance))
    {
        KORVA_DELETE(instance, kMemAudio);
        return SoundHandle();
    }
    return instance->GetHandle();
}

SoundHandle SoundManager::GetHandleFromFMODSound(FMOD::Sound* sound, uint32_t flags, SampleClip* clip)
{
    AUDIO_MAINTHREAD_CHECK();
    if (sound == nullptr)
        return SoundHandle();
    // One kit sound must not get two instances, as each would release it. The match is by pointer
    // alone, so the flags and clip of a later call are ignored.
    for (InstanceList::iterator it = m_LoadedSounds.begin(); it != m_LoadedSounds.end(); ++it)
        if (it->GetData()->m_Sound == sound)
            return it->GetData()->GetHandle();
    FMOD_MODE mode = 0;
    sound->getMode(&mode);
    SoundHandle::Instance* instance =
        KORVA_NEW(SoundHandle::Instance, kMemAudio)(-1, mode, flags, StreamedResource(), clip);
    instance->m_Sound = sound;
    instance->m_LoadState = SoundHandle::kLoadStateLoaded;
    sound->setUserData(&instance->m_UserData);
    m_LoadedSounds.push_back(instance->m_Node);
    return instance->GetHandle();
}

FMOD_RESULT SoundManager::createSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo,
                                      SoundHandle& out, uint32_t flags, SampleClip* clip)
{
    AUDIO_MAINTHREAD_CHECK();
    // Letting go of the old sound first means every failure path below leaves the caller with an
    // empty handle.
    out.Release();
    SoundHandle::Instance* instance =
        KORVA_NEW(SoundHandle::Instance, kMemAudio)(-1, mode, flags, StreamedResource(), clip);
    instance->m_LoadState = SoundHandle::kLoadStateLoaded;
    if ((mode & FMOD_NONBLOCKING) != 0)
        m_LoadingSounds.push_back(instance->m_Node);
    else
        m_LoadedSounds.push_back(instance->m_Node);
    FMOD_CREATESOUNDEXINFO info;
    std::memset(&info, 0, sizeof(info));
    // Working on a copy leaves the caller's structure untouched. Its size and user data are
    // replaced below, so user data set by the caller does not reach the kit.
    if (exinfo != nullptr)
        info = *exinfo;
    info.cbsize = sizeof(info);
    info.userdata = &instance->m_UserData;
    const FMOD_RESULT result = m_System->createSound(name, mode, &info, &instance->m_Sound);
    if (result != FMOD_OK)
    {
        instance->m_Sound = nullptr;
        KORVA_DELETE(instance, kMemAudio);
        return result;
    }
    if ((mode & FMOD_NONBLOCKING) == 0 && !AwaitLoading(*instance))
    {
        KORVA_DELETE(instance, kMemAudio);
        return FMOD_ERR_FILE_NOTFOUND;
    }
    out = instance->GetHandle();
    return FMOD_OK;
}

// An instance from GetHandle starts at opening bank, so one poll can take it to opening subsound
// and the second to loaded. One from createSound is marked loaded beforehand and gets no poll. A
// sound still opening after two polls also returns true.
bool SoundManager::AwaitLoading(SoundHandle::Instance& instance)
{
    AUDIO_MAINTHREAD_CHECK();
    // A blocking open is ready at once: the bank, then its subsound.
    for (int poll = 0; poll < 2 && instance.m_LoadState != SoundHandle::kLoadStateLoaded &&
                       instance.m_LoadState != SoundHandle::kLoadStateFailed;
         ++poll)
        instance.UpdateLoadState();
    return instance.m_LoadState != SoundHandle::kLoadStateFailed;
}

void SoundManager::UpdateChannels()
{
    AUDIO_MAINTHREAD_CHECK();
    SafeIterator<ChannelList> it(m_Channels);
    while (ListNode<SoundChannelInstance>* node = it.Next())
        node->GetData()->Update();
}

bool SoundManager::StartWaitingChannels(SoundHandle::Instance& instance)
{
    bool allStopped = true;
    SafeIterator<SoundHandle::Instance::ChannelList> it(instance.m_WaitingChannels);
    while (ListNode<SoundChannelInstance>* node = it.Next())
    {
        SoundChannelInstance* channel = node->GetData();
        if (channel->IsStopRequested())
        {
            // Its owner let it go before it ever played: nothing else frees it.
            korva_delete(channel, kMemAudio);
            continue;
        }
        allStopped = false;
        // A refused channel stays linked for another try. A started one leaves only the waiting
        // list; its link in the manager's channel list is a separate node and stays.
        if (instance.StartChannel(*channel) == FMOD_OK)
            channel->m_WaitingNode.RemoveFromList();
    }
    return allStopped;
}

void SoundManager::Update()
{
    AUDIO_MAINTHREAD_CHECK();
    UpdateChannels();
    Counters counters;
    {
        SafeIterator<InstanceList> it(m_LoadingSounds);
        while (ListNode<SoundHandle::Instance>* node = it.Next())
        {
            SoundHandle::Instance* instance = node->GetData();
            ++instance->m_UpdateCount;
            ++counters.polledWhileLoading;
            // A loaded sound is here only for channels the kit deferred.
            const bool wasLoaded = instance->m_LoadState == SoundHandle::kLoadStateLoaded;
            instance->UpdateLoadState();
            if (instance->m_LoadState == SoundHandle::kLoadStateFailed)
            {
                DisposeSound(instance);
                continue;
            }
            if (instance->m_LoadState != SoundHandle::kLoadStateLoaded)
                continue;
            if (instance->m_WaitingChannels.empty())
            {
                m_LoadedSounds.push_back(instance->m_Node);
                continue;
            }
            const bool allStopped = StartWaitingChannels(*instance);
            // Starting a channel may dispose the instance. Pushing it onto the loaded list then
            // would take it off the disposed list, and the pass below would not free it.
            if (instance->m_Disposed)
                continue;
            // A sound whose waiting channels were all stopped before it finished loading is no
            // longer wanted and is disposed. Say two channels wait: one starts and one is refused,
            // so the sound stays here. If the refused one is stopped before the next update,
            // wasLoaded is true by then and the sound moves to the loaded list instead.
            if (allStopped && !wasLoaded)
                DisposeSound(instance);
            else if (instance->m_WaitingChannels.empty() || allStopped)
                m_LoadedSounds.push_back(instance->m_Node);
            // Channels the kit deferred keep the sound here, so that the next update retries them.
        }
    }
    counters.loaded = static_cast<int>(m_LoadedSounds.size_slow());
    {
        // A sound still loading stays until its open ends: its loader and kit sound are still busy.
        SafeIterator<InstanceList> it(m_DisposedSounds);
        while (ListNode<SoundHandle::Instance>* node = it.Next())
        {
            SoundHandle::Instance* instance = node->GetData();
            // Disposed sounds have left the loading list, so the pass above no longer polls them.
            // Without this call an unfinished open would never reach a state that allows freeing.
            if (!instance->IsLoadedOrFailed())
                instance->UpdateLoadState();
            if (instance->IsLoadedOrFailed())
            {
                DestroyInstance(instance);
                ++counters.disposedDestroyed;
            }
            else
                ++counters.disposedSkipped;
        }
    }
    m_Counters = counters;
}

void SoundManager::DestroyInstance(SoundHandle::Instance* instance)
{
    instance->m_Node.RemoveFromList();
    KORVA_DELETE(instance, kMemAudio);
}

// Only marks and moves the instance; Update does the freeing. A sound that fails in the loading
// pass is therefore destroyed later in that same update. The disposed mark makes repeated calls
// harmless.
void SoundManager::DisposeSound(SoundHandle::Instance* instance)
{
    AUDIO_MAINTHREAD_CHECK();
    if (instance == nullptr || instance->m_Disposed)
        return;
    instance->m_Disposed = true;
    m_DisposedSounds.push_back(instance->m_Node);
}

void SoundManager::FlushDisposedSounds()
{
    AUDIO_MAINTHREAD_CHECK();
    SoundManagerWatchDog watchDog(__FILE__, __LINE__);
    while (!m_DisposedSounds.empty())
    {
        Update();
        m_System->update();
        if (m_DisposedSounds.empty())
            break;
        // Gives pending opens 10 ms between passes, which allows roughly 1500 passes before the
        // watch dog ends the process.
        usleep(kFlushSleepMicroseconds);
        watchDog.Update();
    }
}

void SoundManager::DynamicUnload(SoundHandle::Instance* instance)
{
    AUDIO_MAINTHREAD_CHECK();
    if (instance == nullptr)
        return;
    // Every instance opened from the same resource for extra channels goes too.
    while (instance->GetNextInRing() != instance)
        instance->GetNextInRing()->Dispose();
    instance->Dispose();
}

void SoundManager::AddChannel(SoundChannelInstance& channel)
{
    m_Channels.push_back(channel.m_ManagerNode);
}

void SoundManager::RegisterModifiedClip(SampleClip& clip)
{
    AUDIO_MAINTHREAD_CHECK();
    m_ModifiedClips.push_back(clip.m_ModifiedClipNode);
}

void SoundManager::UnloadDynamicClip(SampleClip& clip)
{
    AUDIO_MAINTHREAD_CHECK();
    // A clip without a sound yields null here, which DynamicUnload ignores, and the clip still
    // leaves the modified list.
    DynamicUnload(clip.GetSoundHandle().GetInstance());
    clip.m_ModifiedClipNode.RemoveFromList();
}

void SoundManager::OnExitPlayMode()
{
    SoundManager* manager = GetSoundManager();
    if (manager == nullptr)
        return;
    SafeIterator<ClipList> it(manager->m_ModifiedClips);
    while (ListNode<SampleClip>* node = it.Next())
    {
        SampleClip* clip = node->GetData();
        AudioClip* audioClip = dynamic_cast<AudioClip*>(clip);
        // Clips that preload their data, or are not loaded on demand, are reloaded so that they
        // stay usable; the others just drop their data. Only an AudioClip can reload, so any other
        // kind of clip is unloaded.
        if (audioClip != nullptr && (clip->GetPreloadAudioData() || !clip->IsLoadedOnDemand()))
            audioClip->Reload();
        else
            clip->UnloadAudioData();
    }
}
