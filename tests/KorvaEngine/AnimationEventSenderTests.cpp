// The legacy state that fired an animation event reaches the script as the event's AnimationState.
#include <gtest/gtest.h>

#include "KorvaEngine/Animation.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

namespace KE = KorvaEngine;

namespace
{
// Checks that an animation event fired by a legacy state takes that state across to the script
// side. The native event is converted into its marshalling block, whose sender must be a script
// AnimationState pointing back at the native state. The block is then laid into a script event and
// read through that event's own accessors. With no native sender the block's sender must be null.
class AnimationEventSenderTest : public ObjectScriptTest
{
};

KE::AnimationEvent* ScriptEventOf(const BrannocAnimationEvent& block)
{
    // The whole block is assigned over the new event's instance data, so the event holds the very
    // references the block held, without a setter for each.
    KE::AnimationEvent* event = brannoc::New<KE::AnimationEvent>(KE::AnimationEvent::s_Class);
    ExtractScriptingObjectData<BrannocAnimationEvent>(static_cast<ScriptingObject*>(static_cast<BrannocObject*>(event))) =
        block;
    return event;
}
} // namespace

TEST_F(AnimationEventSenderTest, ALegacyEventCarriesItsStatesScriptObject)
{
    AnimationState state;
    AnimationEvent event;
    event.functionName = "Step";
    event.stateSender = &state;
    BrannocAnimationEvent block;
    AnimationEventToBrannoc(event, block);
    ASSERT_NE(block.m_StateSender, nullptr);
    EXPECT_EQ(brannoc_object_get_class(static_cast<BrannocObject*>(block.m_StateSender)), KE::AnimationState::s_Class);
    KE::AnimationState* sender = static_cast<KE::AnimationState*>(static_cast<BrannocObject*>(block.m_StateSender));
    // The stored pointer is the address of the state's TrackedReferenceBase part, so the cast must
    // come before the conversion to an integer.
    EXPECT_EQ(sender->m_Ptr, reinterpret_cast<intptr_t>(static_cast<TrackedReferenceBase*>(&state)));

    // One script object per state, whichever event asks.
    BrannocAnimationEvent again;
    AnimationEventToBrannoc(event, again);
    EXPECT_EQ(again.m_StateSender, block.m_StateSender);

    // The script reads it, with nothing logged.
    LogCapture log;
    KE::AnimationEvent* scriptEvent = ScriptEventOf(block);
    EXPECT_TRUE(scriptEvent->isFiredByLegacy());
    EXPECT_EQ(static_cast<BrannocObject*>(scriptEvent->animationState()), static_cast<BrannocObject*>(block.m_StateSender));
    EXPECT_TRUE(log.Lines().empty());

    // An event of an Animator has none.
    event.stateSender = nullptr;
    BrannocAnimationEvent fromAnimator;
    AnimationEventToBrannoc(event, fromAnimator);
    EXPECT_EQ(fromAnimator.m_StateSender, nullptr);
}
