/*
 * Advances one clip's playback and blend weight per update, and fires the clip's events passed on
 * the way. UpdateAnimationState turns global time into a step, moves the unwrapped m_Time, folds
 * it into the clip range by wrap mode, lets FireEvents walk the event list over the covered
 * stretch, and ends in UpdateFading, which may stop the state. Init has to run first, because it
 * links the state into the clip's list; through that list DidModifyAnimationClip refreshes or
 * detaches it. Event callbacks can change the state in mid-update, so m_EventPosition and
 * m_WrappedTime double as signals that the time was moved.
 */
#include "Runtime/Animation/AnimationState.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
float AnimationStateBitsToFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

int AnimationStateSign(float value)
{
    return value > 0.0f ? 1 : (value < 0.0f ? -1 : 0);
}

// Works for cycles before the clip start too: fmod(-2, 2) is -0.0, which equals 0, while fmod(-1,
// 2) is -1 and counts as odd.
bool AnimationStateIsEven(float cycle)
{
    return std::fmod(cycle, 2.0f) == 0.0f;
}
}

const float kAnimationStateUnstoppedWeight = AnimationStateBitsToFloat(0x38D1ECC8u);

AnimationState::AnimationState()
    : m_Curves(nullptr), m_Weight(0.0f), m_WrappedTime(0.0f), m_Time(0.0), m_LastGlobalTime(0.0), m_Layer(0),
      m_Speed(1.0f), m_SyncedSpeed(1.0f), m_StopTime(0.0f), m_FadeOutLength(0.0f), m_WeightTarget(0.0f),
      m_IsFading(false), m_Enabled(false), m_StopWhenFadedOut(false), m_AutoCleanup(false), m_OwnsCurves(false),
      m_FadeOutStarted(false), m_ShouldCleanup(false), m_HasEvents(false), m_IsClone(false),
      m_EventPosition(kSearchEventIndex), m_EventIndex(-1), m_DirtyMask(3), m_WrapMode(0), m_BlendMode(0),
      m_WeightDelta(0.0f), m_StopWrappedTime(0.0f), m_UnstoppedWeight(0.0f), m_ClipRange(0.0f, 0.0f),
      m_Clip(nullptr), m_ClipStateNode(this)
{
}

AnimationState::~AnimationState()
{
    m_Clip = nullptr;
    m_MixingTransforms.clear();
    m_Name.clear();
    CleanupCurves();
    // The clip's list holds a node pointing at this state; left linked, the next change notice
    // would write into a destroyed object.
    m_ClipStateNode.RemoveFromList();
}

void AnimationState::InitializeClass()
{
    AnimationClip::SetDidModifyClipCallback(&AnimationState::DidModifyAnimationClip);
}

void AnimationState::CleanupClass()
{
    AnimationClip::SetDidModifyClipCallback(nullptr);
}

// Folds t into the range. With range (1, 3) and t = 6, repeat gives 1 + 5 - 2 * floor(2.5) = 2.
// The floor also handles times before the start: t = 0.5 gives 2.5. kDefaultWrap returns t
// unchanged, even outside the range.
float AnimationState::WrapTime(float t, const std::pair<float, float>& range, int mode)
{
    const float start = range.first;
    const float end = range.second;
    const float length = end - start;
    if (t >= end)
    {
        if (mode == kClamp || mode == kClampForever)
            return end;
    }
    else if (t >= start)
        return t;
    else if (mode == kClamp || mode == kClampForever)
        return start;

    if (mode == kRepeat || mode == kPingPong)
    {
        // A clip of no length (all keys at one time) has nothing to wrap into.
        if (!(length > 0.0f))
            return start;
        // The end itself maps to the start: with range (1, 3), t = 3 gives 1, so a repeated clip
        // covers the start but not the end.
        if (mode == kRepeat)
            return start + (t - start) - length * std::floor((t - start) / length);
        // Folds by twice the length, one way out and one back, then mirrors the second half. With
        // range (1, 3) and t = 4.5, u and v are 3.5 and the result is 1 + (2 - 1.5) = 1.5, that is
        // 1.5 back from the end. Here t = 3 stays 3.
        const float u = t - start;
        const float v = u - 2.0f * length * std::floor(u / (2.0f * length));
        return start + (length - std::fabs(v - length));
    }
    return t;
}

void AnimationState::Init(const KorvaStr& name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone)
{
    m_Clip = clip;
    m_IsClone = isClone;
    m_HasEvents = false;
    if (clip != nullptr)
    {
        m_ClipRange = clip->GetRange();
        clip->GetAnimationStateList().push_back(m_ClipStateNode);
        m_Name = name;
        m_HasEvents = !clip->GetEvents().empty();
    }
    m_BlendMode = 0;
    m_Weight = 0.0f;
    m_WrappedTime = 0.0f;
    m_FadeOutLength = 0.0f;
    m_Time = 0.0;
    m_Layer = 0;
    m_EventIndex = -1;
    m_LastGlobalTime = globalTime;
    m_Speed = 1.0f;
    m_SyncedSpeed = 1.0f;
    m_IsFading = false;
    m_Enabled = false;
    m_StopWhenFadedOut = false;
    m_AutoCleanup = false;
    m_FadeOutStarted = false;
    m_ShouldCleanup = false;
    m_EventPosition = kSearchEventIndex;
    // Has to follow the assignments of the clip range and the speed, since the stop time is
    // computed from both.
    SetWrapMode(wrapMode);
    m_Time = 0.0;
    m_WrappedTime = WrapTime(0.0f, m_ClipRange, m_WrapMode);
    m_EventPosition = kSearchEventIndex;
    m_DirtyMask = 3;
}

void AnimationState::SetTime(float time)
{
    m_Time = time;
    m_WrappedTime = WrapTime(time, m_ClipRange, m_WrapMode);
    // The stored index belongs to the old position, so the next FireEvents has to search again
    // from the new wrapped time.
    m_EventPosition = kSearchEventIndex;
}

// Also derives the stop time that UpdateFading compares with the unwrapped time. For range (0, 2)
// the default and clamp modes stop at 2, or at 0 when m_Speed is negative at the time of this
// call; the other modes get an infinity in the direction of play.
void AnimationState::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    m_WrappedTime = WrapTime((float)m_Time, m_ClipRange, mode);
    if (mode == kDefaultWrap || mode == kClamp)
        m_StopTime = m_Speed < 0.0f ? m_ClipRange.first : m_ClipRange.second;
    else
        m_StopTime = m_Speed < 0.0f ? -std::numeric_limits<float>::infinity()
                                    : std::numeric_limits<float>::infinity();
}

void AnimationState::SetEnabled(bool enable)
{
    if (enable && !m_Enabled)
    {
        // Only the change from disabled to enabled restamps the clock. Otherwise the first update
        // would advance by the whole time spent disabled.
        TimeManager* timeManager = GetTimeManagerPtr();
        if (timeManager != nullptr)
            m_LastGlobalTime = timeManager->GetCurTime();
    }
    m_Enabled = enable;
}

void AnimationState::Stop()
{
    // Tested before m_Enabled is cleared below, so stopping a state that is already disabled does
    // not mark it for removal.
    if (m_Enabled && m_AutoCleanup)
        m_ShouldCleanup = true;
    m_Time = 0.0;
    m_WrappedTime = WrapTime(0.0f, m_ClipRange, m_WrapMode);
    m_IsFading = false;
    m_Enabled = false;
    m_StopWhenFadedOut = false;
    m_EventPosition = kSearchEventIndex;
}

// Starts a linear fade: from weight 0.2 to 1 over 0.4 seconds the rate is 2 per second. A length
// of 0.001 or less uses a huge rate instead of dividing by something near zero.
void AnimationState::SetWeightTarget(float target, float length, bool stopWhenFaded)
{
    float rate;
    if ((double)length > 0.001)
        rate = (target - m_Weight) / length;
    else
        rate = (target - m_Weight) * 100000.0f;
    // A repeated request toward the same target never slows the running fade.
    if (!(m_IsFading && std::fabs(m_WeightTarget - target) <= 0.0001f && std::fabs(m_WeightDelta) > std::fabs(rate)))
        m_WeightDelta = rate;
    // A rate near zero, as when the weight is already at the target, would never pass the target,
    // and the fade would not end. The large positive rate makes the next step with positive time
    // overshoot and finish.
    if (std::fabs(m_WeightDelta) <= 0.0001f)
        m_WeightDelta = 100000.0f;
    m_WeightTarget = target;
    m_FadeOutStarted = false;
    m_StopWhenFadedOut = stopWhenFaded;
    m_IsFading = true;
}

void AnimationState::SetWeightTargetImmediate(float weight, bool stopWhenFaded)
{
    m_Weight = weight;
    m_IsFading = false;
    m_FadeOutStarted = false;
    m_StopWhenFadedOut = stopWhenFaded;
}

// Returns true only if the state stopped; a fade that completes without the stop flag returns
// false. Completion needs the weight to go past the target: at 0.9 with rate 2 and 0.1 seconds it
// reaches 1.1 and is set back to 1. force completes whatever the weight.
bool AnimationState::UpdateBlendingWeight(float deltaTime, bool force)
{
    m_Weight += m_WeightDelta * deltaTime;
    const bool complete = force || (m_WeightDelta > 0.0f && m_Weight > m_WeightTarget) ||
                          (m_WeightDelta <= 0.0f && m_Weight < m_WeightTarget);
    if (!complete)
        return false;
    m_Weight = m_WeightTarget;
    m_IsFading = false;
    m_FadeOutStarted = false;
    if (m_StopWhenFadedOut)
    {
        // Saved before Stop rewinds the wrapped time, so that SetupUnstoppedState can sample the
        // pose where the fade ended.
        m_StopWrappedTime = m_WrappedTime;
        Stop();
        return true;
    }
    return false;
}

// Begins the automatic fade-out m_FadeOutLength before the stop time, measured on the unwrapped
// time. With stop time 2, fade length 0.5 and time 1.6, the overshoot is 0.1, the part of the fade
// already due. Looping modes and clamp-forever have no automatic fade-out.
bool AnimationState::UpdateFading(float delta)
{
    bool stopped = false;
    if (!m_FadeOutStarted && (m_WrapMode == kDefaultWrap || m_WrapMode == kClamp))
    {
        const float overshoot = m_Speed >= 0.0f ? (float)(m_Time - ((double)m_StopTime - m_FadeOutLength))
                                                : (float)(((double)m_StopTime + m_FadeOutLength) - m_Time);
        if (overshoot > 0.0f)
        {
            SetWeightTarget(0.0f, m_FadeOutLength, true);
            // Set after SetWeightTarget, which clears it. It keeps later updates from starting the
            // same fade-out again.
            m_FadeOutStarted = true;
            // With no fade length the state must stop at once, and a tiny overshoot times the
            // large rate might not bring the weight to 0, hence the force.
            stopped = UpdateBlendingWeight(overshoot, m_FadeOutLength == 0.0f);
        }
    }
    // Completing the fade clears m_IsFading, so a stop reported by the call above is not
    // overwritten here.
    if (m_IsFading)
        stopped = UpdateBlendingWeight(delta, false);
    return stopped;
}

bool AnimationState::UpdateAnimationState(double globalTime, Korva::Component& owner)
{
    const float delta = (float)(globalTime - m_LastGlobalTime);
    m_LastGlobalTime = globalTime;
    const float step = m_SyncedSpeed * delta;
    // Without movement no events are fired, but weights still fade. Fades run on global time, here
    // and at the end, not on time scaled by speed.
    if (step == 0.0f)
        return UpdateFading(delta);

    const double oldTime = m_Time;
    // m_WrappedTime keeps its old value until the end of the method, because FireEvents searches
    // for the first event from there.
    m_Time += step;
    const float oldWrapped = m_WrappedTime;
    float newWrapped = oldWrapped + step;
    const bool forward = m_SyncedSpeed >= 0.0f;
    const float start = m_ClipRange.first;
    const float end = m_ClipRange.second;
    const float length = end - start;
    const double time = m_Time;

    int mode = m_WrapMode;
    // A clip of no length cannot wrap: loop and ping-pong hold its start as clamp-forever does.
    if ((mode == kRepeat || mode == kPingPong) && !(length > 0.0f))
        mode = kClampForever;

    switch (mode)
    {
        case kDefaultWrap:
            if (m_HasEvents)
                FireEvents(newWrapped, forward, owner, start, start, false);
            break;
        case kClamp:
        case kClampForever:
            newWrapped = (float)(time < start ? (double)start : (time > end ? (double)end : time));
            if (m_HasEvents)
                FireEvents((float)time, forward, owner, start, start, false);
            break;
        case kRepeat:
            if (newWrapped >= end)
            {
                newWrapped = (float)(start + (time - start) - length * std::floor((time - start) / length));
                if (m_HasEvents)
                {
                    // e is the unwrapped time at which the finished cycle began. With range (0,
                    // 2), time going from 5.5 to 6.5 and a wrapped time of 0.5, e is 4; an event
                    // at 1.8 then lies at 5.8. The second pass uses e + length = 6.
                    const double e = time - ((double)newWrapped - start) - length;
                    if (FireEvents(end, forward, owner, start, (float)e, false))
                    {
                        // Set by hand: a search would start from the old wrapped time, near the
                        // end of the clip. This second pass is skipped if a callback moved the
                        // time in the first.
                        m_EventIndex = 0;
                        m_EventPosition = kEventIndexValid;
                        FireEvents(newWrapped, forward, owner, start, (float)(e + length), false);
                    }
                }
            }
            else if (newWrapped < start)
            {
                newWrapped = (float)(start + (time - start) - length * std::floor((time - start) / length));
                if (m_HasEvents)
                {
                    // The mirror case, playing backward over the start. With range (0, 2) and time
                    // going from 4.3 to 3.8, the wrapped time is 1.8 and e is 4, the start of the
                    // cycle being left. The second pass runs down from the last event with origin
                    // 2.
                    const double e = time + ((double)end - newWrapped);
                    if (FireEvents(start, forward, owner, start, (float)e, false))
                    {
                        m_EventIndex = EventCount() - 1;
                        m_EventPosition = kEventIndexValid;
                        FireEvents(newWrapped, forward, owner, start, (float)(e - length), false);
                    }
                }
            }
            else if (m_HasEvents)
                FireEvents(newWrapped, forward, owner, start, (float)(time - ((double)newWrapped - start)), false);
            break;
        case kPingPong:
        {
            newWrapped = WrapTime((float)time, m_ClipRange, kPingPong);
            if (!m_HasEvents)
                break;
            const float oldCycle = std::floor((float)((oldTime - start) / length));
            const float newCycle = std::floor((float)((time - start) / length));
            // Even cycles run through the clip in the direction of time, odd ones against it. With
            // range (0, 2) and positive speed, times 2 to 4 are cycle 1 and play backward.
            const bool clipForward = AnimationStateIsEven(newCycle) ? forward : !forward;
            if (oldCycle == newCycle)
                FireEvents(newWrapped, clipForward, owner, start, (float)(time - ((double)newWrapped - start)), false);
            else if (clipForward)
            {
                // Turned at the start.
                const double e = forward ? time - ((double)newWrapped - start) : time + ((double)newWrapped - start);
                if (FireEvents(start, false, owner, start, (float)e, forward))
                {
                    const int count = EventCount();
                    // The pass down to the start includes an event lying exactly there, so the way
                    // back begins with the next one and does not fire it twice.
                    m_EventIndex = count > 0 && m_Clip->GetEvents()[0].time == start ? 1 : 0;
                    m_EventPosition = kEventIndexValid;
                    FireEvents(newWrapped, true, owner, end, (float)e, !forward);
                }
            }
            else
            {
                // Turned at the end.
                const double e = forward ? time - ((double)end - newWrapped) : time + ((double)end - newWrapped);
                if (FireEvents(end, true, owner, end, (float)e, !forward))
                {
                    const int count = EventCount();
                    // Likewise at the end. If the only event lies there the index becomes -1, and
                    // FireEvents returns at once.
                    m_EventIndex = count > 0 && m_Clip->GetEvents()[count - 1].time == end ? count - 2 : count - 1;
                    m_EventPosition = kEventIndexValid;
                    FireEvents(newWrapped, false, owner, start, (float)e, forward);
                }
            }
            break;
        }
        default:
            ErrorString("Unknown wrapMode");
            break;
    }

    // A different value means an event callback or FireEvents repositioned the state, and that
    // position must win over the computed one.
    if (m_WrappedTime == oldWrapped)
        m_WrappedTime = newWrapped;
    return UpdateFading(delta);
}

int AnimationState::EventCount() const
{
    return m_Clip != nullptr ? (int)m_Clip->GetEvents().size() : 0;
}

// Linear scan that relies on the events being sorted by time; otherwise the first hit would not be
// the nearest. An event exactly at the wrapped time is a hit in both directions.
void AnimationState::SearchEventIndex(bool forward)
{
    const int count = EventCount();
    if (forward)
    {
        for (int i = 0; i < count; ++i)
        {
            if (m_Clip->GetEvents()[i].time >= m_WrappedTime)
            {
                m_EventIndex = i;
                m_EventPosition = kEventIndexValid;
                return;
            }
        }
    }
    else
    {
        for (int i = count - 1; i >= 0; --i)
        {
            if (m_Clip->GetEvents()[i].time <= m_WrappedTime)
            {
                m_EventIndex = i;
                m_EventPosition = kEventIndexValid;
                return;
            }
        }
    }
    m_EventPosition = kNoEventAhead;
}

// Walks from m_EventIndex in the given direction and leaves the index on the first event not yet
// due, so the next update continues there. An event exactly at endTime fires now. timeOrigin is
// the unwrapped time that belongs to the clip time clipOrigin. Callers skip their second pass when
// this returns false.
bool AnimationState::FireEvents(float endTime, bool forward, Korva::Component& owner, float clipOrigin,
                                float timeOrigin, bool negate)
{
    if (m_EventPosition == kSearchEventIndex)
        SearchEventIndex(forward);
    if (m_EventIndex < 0)
        return true;

    const float wrappedAtEntry = m_WrappedTime;
    const int signBefore = AnimationStateSign(m_SyncedSpeed);
    // The count is read anew on each pass, since a callback may shorten the list or detach the
    // clip.
    while (m_EventIndex < EventCount())
    {
        // A copy: the callback may change the clip's event list.
        AnimationEvent event = m_Clip->GetEvents()[m_EventIndex];
        if ((forward && event.time > endTime) || (!forward && event.time < endTime))
            return true;
        FireEvent(event, owner, this, nullptr, nullptr);

        // The search at the top has replaced this value, so finding it here means the callback
        // itself repositioned the state.
        if (m_EventPosition == kSearchEventIndex)
        {
            const int signAfter = AnimationStateSign(m_SyncedSpeed);
            if (signAfter == signBefore || m_WrappedTime != wrappedAtEntry)
                return false;
            // Reached when the speed changed sign but the wrapped time did not move: the state is
            // placed exactly on the event. With clipOrigin 0, timeOrigin 4 and an event at 1.8,
            // m_Time becomes 5.8.
            const float local = negate ? -(event.time - clipOrigin) : event.time - clipOrigin;
            m_Time = (double)local + timeOrigin;
            m_WrappedTime = event.time;
            if (signAfter != 0)
            {
                // Play now runs the other way, so the index steps back past the event just fired.
                m_EventIndex += forward ? -1 : 1;
                m_EventPosition = kEventIndexValid;
            }
            else
                m_EventPosition = kStoppedOnEvent;
            return false;
        }

        m_EventIndex += forward ? 1 : -1;
        if (m_EventIndex <= -1)
            return true;
    }
    return true;
}

void AnimationState::AddMixingTransform(Transform& transform, bool recursive)
{
    m_MixingTransforms[PPtr<Transform>(&transform)] = recursive;
}

// An empty set means no restriction. Recursive entries accept the transform itself and its
// descendants, and are skipped when their pointer resolves to null; the others compare instance
// IDs only.
bool AnimationState::ShouldMixTransform(Transform& transform)
{
    if (m_MixingTransforms.empty())
        return true;
    for (MixingTransforms::const_iterator it = m_MixingTransforms.begin(); it != m_MixingTransforms.end(); ++it)
    {
        if (it->second)
        {
            Transform* mixing = it->first;
            if (mixing != nullptr && IsChildOrSameTransform(transform, *mixing))
                return true;
        }
        else if (it->first.GetInstanceID() == transform.GetInstanceID())
            return true;
    }
    return false;
}

// Overwrites the pointer without freeing it, so an owned array has to go through CleanupCurves
// first. Slots start null, meaning no curve; a count of 0 or less gives no array.
void AnimationState::AllocateCurves(int count)
{
    m_Curves = count > 0 ? (Curve*)KORVA_MALLOC_ALIGNED(kMemAnimation, sizeof(Curve) * (size_t)count, alignof(Curve))
                         : nullptr;
    for (int i = 0; i < count; ++i)
        m_Curves[i] = nullptr;
    m_OwnsCurves = true;
}

// Borrows the array without copying. The other state must keep it allocated for as long as this
// one uses it.
void AnimationState::SetClonedCurves(AnimationState& other)
{
    m_Curves = other.m_Curves;
    m_OwnsCurves = false;
}

void AnimationState::CleanupCurves()
{
    if (m_OwnsCurves && m_Curves != nullptr)
        KORVA_FREE(kMemAnimation, m_Curves);
    m_Curves = nullptr;
}

// Puts back the wrapped time saved when the fade ended and swaps in the substitute weight. Calls
// must pair with CleanupUnstoppedState: a second setup in a row would save the substitute as the
// real weight. m_Enabled is set directly, so the last global time is left alone.
void AnimationState::SetupUnstoppedState()
{
    std::swap(m_WrappedTime, m_StopWrappedTime);
    m_UnstoppedWeight = m_Weight;
    m_Weight = kAnimationStateUnstoppedWeight;
    m_Enabled = true;
}

void AnimationState::CleanupUnstoppedState()
{
    std::swap(m_WrappedTime, m_StopWrappedTime);
    m_Weight = m_UnstoppedWeight;
    m_Enabled = false;
}

void AnimationState::DidModifyAnimationClip(AnimationClip* clip, AnimationStateList& states)
{
    for (AnimationStateList::iterator it = states.begin(); it != states.end(); ++it)
    {
        AnimationState& state = *it->GetData();
        if (clip != nullptr)
        {
            state.m_ClipRange = clip->GetRange();
            state.m_HasEvents = !clip->GetEvents().empty();
        }
        else
        {
            // The clip is going away, so its pointer must not be used again; EventCount returns 0
            // from here on.
            state.m_Clip = nullptr;
            state.m_HasEvents = false;
        }
        state.m_DirtyMask |= 1;
    }
    // Only after the loop, which still walks the nodes of this list.
    if (clip == nullptr)
        states.clear();
}
