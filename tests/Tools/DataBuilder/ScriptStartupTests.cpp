// A whole player started over built data with the real engine and game assemblies: the script manager's start-up
// finds every class and method the engine looks up, and logs nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Tools/DataBuilder/ScriptComponents.h"

namespace
{
// Puts the builder's script runtime on top of the player fixture and takes the player down again
// afterwards, so the test body holds just the start and the checks.
class ScriptStartupTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        // Comes after the base set-up and ahead of the test body, where the data is prepared and
        // the player is started.
        StartBuilderScriptRuntime();
    }

    void TearDown() override
    {
        // The test can end early, for instance when StartPlayer() fails, so the player is cleaned
        // up only if the runtime was initialised. This is done before the base fixture's own
        // teardown.
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }
};

TEST_F(ScriptStartupTest, StartingThePlayerFindsEveryEngineLookupAndLogsNoError)
{
    // Created ahead of the data preparation and the start, so that both steps fall within its
    // lifetime.
    LogCapture log;
    PrepareGameDataRuntime();
    // Fatal on failure, because the checks below look at what the start has logged and looked up,
    // and would say nothing useful without it.
    ASSERT_TRUE(StartPlayer());

    // Three separate checks per line. The text searches do not depend on the kind: a warning that
    // says a class "couldn't be found" passes the first check and fails the second. The full text
    // is printed with a failure, so the missing name can be read from the test output.
    for (const LogCapture::Line& line : log.Lines())
    {
        EXPECT_NE(LogType_Error, line.kind) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("couldn't be found")) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("Unable to find")) << line.text;
    }

    // Fetched after the start, since the table below copies the class pointers as they are at that
    // moment. The method table holds addresses of members reached through this reference, so the
    // structure has to stay in place until the last loop is done.
    const CommonScriptingClasses& c = GetCommonScriptingClasses();
    // Pairs a member's name with its value; the name serves as the failure message and takes no
    // part in a lookup. The table is kept by hand: a class member added to CommonScriptingClasses
    // is not checked until it gets a row here.
    const std::vector<std::pair<const char*, ScriptingClass*>> classes = {
            {"dizeVevozidez", c.dizeVevozidez},
            {"component", c.component},
            {"scriptableObject", c.scriptableObject},
            {"vector2", c.vector2},
            {"vector3", c.vector3},
            {"vector4", c.vector4},
            {"rect", c.rect},
            {"rectOffset", c.rectOffset},
            {"quaternion", c.quaternion},
            {"matrix4x4", c.matrix4x4},
            {"bounds", c.bounds},
            {"resolution", c.resolution},
            {"particle", c.particle},
            {"color", c.color},
            {"color32", c.color32},
            {"sphericalHarmonicsL2", c.sphericalHarmonicsL2},
            {"camera", c.camera},
            {"renderTexture", c.renderTexture},
            {"layerMask", c.layerMask},
            {"waitForSeconds", c.waitForSeconds},
            {"waitForFixedUpdate", c.waitForFixedUpdate},
            {"waitForEndOfFrame", c.waitForEndOfFrame},
            {"characterInfo", c.characterInfo},
            {"coroutine", c.coroutine},
            {"korvaEngineObject", c.korvaEngineObject},
            {"event", c.event},
            {"serializeField", c.serializeField},
            {"serializePrivateVariables", c.serializePrivateVariables},
            {"formerlySerializedAsAttribute", c.formerlySerializedAsAttribute},
            {"iSerializationCallbackReceiver", c.iSerializationCallbackReceiver},
            {"guiStyle", c.guiStyle},
            {"textGenerator", c.textGenerator},
            {"animationCurve", c.animationCurve},
            {"boneWeight", c.boneWeight},
            {"animationEvent", c.animationEvent},
            {"assetBundleRequest", c.assetBundleRequest},
            {"asyncOperation", c.asyncOperation},
            {"resourceRequest", c.resourceRequest},
            {"assetBundleCreateRequest", c.assetBundleCreateRequest},
            {"cacheIndex", c.cacheIndex},
            {"keyframe", c.keyframe},
            {"event2", c.event2},
            {"iEnumerator", c.iEnumerator},
            {"systemObject", c.systemObject},
            {"systemString", c.systemString},
            {"systemInt32", c.systemInt32},
            {"systemSingle", c.systemSingle},
            {"systemDouble", c.systemDouble},
            {"systemByte", c.systemByte},
            {"systemIntPtr", c.systemIntPtr},
            {"systemUInt16", c.systemUInt16},
            {"systemUInt32", c.systemUInt32},
            {"systemInt16", c.systemInt16},
            {"systemInt64", c.systemInt64},
            {"systemBoolean", c.systemBoolean},
            {"multicastDelegate", c.multicastDelegate},
            {"hashtable", c.hashtable},
            {"arrayList", c.arrayList},
            {"iList", c.iList},
            {"iDictionary", c.iDictionary},
            {"dateTime", c.dateTime},
            {"systemEnum", c.systemEnum},
            {"assemblyIsEditorAssembly", c.assemblyIsEditorAssembly},
            {"gradient", c.gradient},
            {"gradientColorKey", c.gradientColorKey},
            {"gradientAlphaKey", c.gradientAlphaKey},
            {"animator", c.animator},
            {"animatorStateInfo", c.animatorStateInfo},
            {"animatorTransitionInfo", c.animatorTransitionInfo},
            {"animatorClipInfo", c.animatorClipInfo},
            {"skeletonBone", c.skeletonBone},
            {"humanBone", c.humanBone},
            {"sharedBetweenAnimatorsAttribute", c.sharedBetweenAnimatorsAttribute},
            {"stateMachineBehaviour", c.stateMachineBehaviour},
            {"uiVertex", c.uiVertex},
            {"uiCharInfo", c.uiCharInfo},
            {"uiLineInfo", c.uiLineInfo},
            {"gameCenterPlatform", c.gameCenterPlatform},
            {"gcAchievementData", c.gcAchievementData},
            {"gcAchievementDescriptionData", c.gcAchievementDescriptionData},
            {"gcScoreData", c.gcScoreData},
            {"gcUserProfileData", c.gcUserProfileData},
            {"display", c.display},
            {"reflectionProbeBlendInfo", c.reflectionProbeBlendInfo},
            {"floatSingleArray", c.floatSingleArray}};
    // EXPECT rather than ASSERT, so one run names every class that is null instead of stopping at
    // the first.
    for (const auto& entry : classes)
        EXPECT_NE(nullptr, entry.second) << entry.first;
    // Methods are held by address, unlike the classes: a ScriptingMethod is a value that is asked
    // through IsNull(), whereas a class is itself a pointer that can be compared with null. A
    // method without a row here goes unchecked, as with the classes.
    const std::vector<std::pair<const char*, const ScriptingMethod*>> methods = {
            {"fontInvokeTextureRebuilt", &c.fontInvokeTextureRebuilt},
            {"onBeforeSerialize", &c.onBeforeSerialize},
            {"onAfterDeserialize", &c.onAfterDeserialize},
            {"getRequiredComponents", &c.getRequiredComponents},
            {"getParentTypeDisallowingMultipleInclusion", &c.getParentTypeDisallowingMultipleInclusion},
            {"setupCoroutineInvokeMember", &c.setupCoroutineInvokeMember},
            {"setupCoroutineInvokeStatic", &c.setupCoroutineInvokeStatic},
            {"checkIsEditorScript", &c.checkIsEditorScript},
            {"extractStackTrace", &c.extractStackTrace},
            {"extractStringFromExceptionInternal", &c.extractStringFromExceptionInternal},
            {"postprocessStacktrace", &c.postprocessStacktrace},
            {"iEnumeratorMoveNext", &c.iEnumeratorMoveNext},
            {"callLogCallback", &c.callLogCallback},
            {"iEnumeratorGetCurrent", &c.iEnumeratorGetCurrent},
            {"iDisposableDispose", &c.iDisposableDispose},
            {"beginGUI", &c.beginGUI},
            {"endGUI", &c.endGUI},
            {"callWindowDelegate", &c.callWindowDelegate},
            {"makeMasterEventCurrent", &c.makeMasterEventCurrent},
            {"doSendMouseEvents", &c.doSendMouseEvents},
            {"setProjectFolder", &c.setProjectFolder},
            {"displayRecreateDisplayList", &c.displayRecreateDisplayList},
            {"displayFireDisplaysUpdated", &c.displayFireDisplaysUpdated},
            {"cameraFireOnPreCull", &c.cameraFireOnPreCull},
            {"cameraFireOnPreRender", &c.cameraFireOnPreRender},
            {"cameraFireOnPostRender", &c.cameraFireOnPostRender}};
    // The entry's own pointer is the address of a member and says nothing about the lookup; the
    // method it points to has to be asked. As above, the loop goes on after a failure and so
    // reports all the null methods together.
    for (const auto& entry : methods)
        EXPECT_FALSE(entry.second->IsNull()) << entry.first;
    // The image is neither a class nor a method, so it fits neither table and is checked on its
    // own.
    EXPECT_NE(nullptr, c.engineImage);
}
}
