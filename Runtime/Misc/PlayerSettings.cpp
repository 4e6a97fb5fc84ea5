/*
 * Gives the build-time player options their defaults, repairs loaded values and provides access to
 * the single settings object held in the manager context. Class start-up registers the former
 * field names before old data is read, and cursor set-up follows from PostInitializeClass or from
 * AwakeFromLoad. Callers reach the object through GetPlayerSettingsPtr, which checks its type;
 * GetActiveColorSpace builds on it and also takes the device's abilities into account.
 */
#include "Runtime/Misc/PlayerSettings.h"

#include "Runtime/BaseClasses/Cursor.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/LogAssert.h"

// Hooks the three static functions into the class registration, which is why CleanupClass must
// exist even though it is empty.
IMPLEMENT_CLASS_WITH_CALLBACKS(PlayerSettings, &PlayerSettings::InitializeClass, &PlayerSettings::PostInitializeClass,
                               &PlayerSettings::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(PlayerSettings)

PlayerSettings::PlayerSettings(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      AndroidProfiler(false),
      defaultScreenOrientation(4),
      targetDevice(2),
      targetGlesGraphics(-1),
      targetIOSGraphics(-1),
      targetResolution(0),
      accelerometerFrequency(60),
      cursorHotspot(0.0f, 0.0f),
      m_ReservedA(0),
      defaultScreenWidth(1024),
      defaultScreenHeight(768),
      defaultScreenWidthWeb(960),
      defaultScreenHeightWeb(600),
      m_RenderingPath(1),
      m_MobileRenderingPath(1),
      m_ActiveColorSpace(0),
      m_MTRendering(true),
      m_MobileMTRendering(false),
      m_UseDX11(true),
      m_Stereoscopic3D(false),
      iosShowActivityIndicatorOnLoading(-1),
      androidShowActivityIndicatorOnLoading(-1),
      iosAppInBackgroundBehavior(0),
      displayResolutionDialog(1),
      allowedAutorotateToPortrait(true),
      allowedAutorotateToPortraitUpsideDown(true),
      allowedAutorotateToLandscapeRight(true),
      allowedAutorotateToLandscapeLeft(true),
      useOSAutorotation(true),
      use32BitDisplayBuffer(true),
      disableDepthAndStencilBuffers(false),
      defaultIsFullScreen(true),
      defaultIsNativeResolution(true),
      runInBackground(false),
      captureSingleScreen(false),
      overrideIPodMusic(false),
      prepareIOSForRecording(false),
      submitAnalytics(true),
      usePlayerLog(true),
      bakeCollisionMeshes(false),
      forceSingleInstance(false),
      resizableWindow(false),
      m_ReservedB(0),
      gpuSkinning(false),
      xboxPIXTextureCapture(false),
      xboxEnableAvatar(false),
      xboxEnableKinect(false),
      xboxEnableKinectAutoTracking(false),
      xboxEnableFitness(false),
      visibleInBackground(false),
      macFullscreenMode(2),
      d3d9FullscreenMode(1),
      d3d11FullscreenMode(1),
      xboxSpeechDB(0),
      xboxEnableHeadOrientation(false),
      xboxEnableGuest(false),
      xboxOneResolution(0),
      videoMemoryForVertexBuffers(0),
      psp2PowerMode(0),
      psp2AcquireBGM(true),
      bundleIdentifier("com.Company.ProductName"),
      bundleVersion("1.0"),
      metroEnableIndependentInputSource(false),
      metroEnableLowLatencyPresentationAPI(false),
      xboxOneDisableKinectGpuReservation(false)
{
}

PlayerSettings::~PlayerSettings()
{
}

void PlayerSettings::InitializeClass()
{
    // Each line maps a former field name to the one that Transfer uses now, so that older data
    // still fills the field. The last argument must match the name in Transfer exactly; renaming a
    // field there means changing it here too.
    RegisterAllowNameConversion("PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
    RegisterAllowNameConversion("PlayerSettings", "defaultWebScreenHeight", "defaultScreenHeightWeb");
    RegisterAllowNameConversion("PlayerSettings", "iPhoneBundleIdentifier", "bundleIdentifier");
    RegisterAllowNameConversion("PlayerSettings", "iPhoneBundleVersion", "bundleVersion");
    RegisterAllowNameConversion("PlayerSettings", "enableHWStatistics", "submitAnalytics");
}

void PlayerSettings::PostInitializeClass()
{
    // The settings may not be loaded at this point; the cursor is then left to AwakeFromLoad.
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        settings->InitializeCursors();
}

void PlayerSettings::InitializeCursors() const
{
    Cursors::InitializeCursors(defaultCursor, cursorHotspot);
}

void PlayerSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Cursors are set only for load modes 1 and 2, and only when there is a graphics device, so a
    // run without graphics skips them.
    if ((mode == 1 || mode == 2) && IsGfxDevice())
        InitializeCursors();
}

void PlayerSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // Pulls out-of-range data back to the nearest end: a path of 7 becomes 3 and -2 becomes 0,
    // while a colour space of 5 becomes 1. Code that uses these two fields as small indices can
    // rely on this after the check.
    m_RenderingPath = m_RenderingPath < 0 ? 0 : m_RenderingPath > 3 ? 3 : m_RenderingPath;
    m_ActiveColorSpace = m_ActiveColorSpace < 0 ? 0 : m_ActiveColorSpace > 1 ? 1 : m_ActiveColorSpace;
}

bool PlayerSettings::GetAutoRotationAllowed(int orientationIndex) const
{
    switch (orientationIndex)
    {
        case 0: return allowedAutorotateToPortrait;
        case 1: return allowedAutorotateToPortraitUpsideDown;
        case 2: return allowedAutorotateToLandscapeRight;
        case 3: return allowedAutorotateToLandscapeLeft;
        // A bad index is reported and counts as not allowed, so the caller needs no range test of
        // its own.
        default:
            ErrorString("orientation out of range");
            return false;
    }
}

int PlayerSettings::GetValidatedColorSpace() const
{
    // Falls back to gamma without changing m_ActiveColorSpace, so the stored choice is kept.
    return gGraphicsCaps.hasSRGBReadWrite ? m_ActiveColorSpace : 0;
}

PlayerSettings* GetPlayerSettingsPtr()
{
    Object* manager = GetManagerPtrFromContext(ManagerContext::kPlayerSettings);
    // The slot holds a plain Object, so the class is verified before the cast; an empty slot and
    // an object of another class both give null.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(PlayerSettings)))
        return nullptr;
    return static_cast<PlayerSettings*>(manager);
}

PlayerSettings& GetPlayerSettings()
{
    // Requires loaded settings, since the pointer is not tested. Code that may run earlier should
    // call GetPlayerSettingsPtr and handle null.
    return *GetPlayerSettingsPtr();
}

int GetActiveColorSpace()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    // Keeps "no settings" apart from gamma, which is 0; a caller that treats the result as a flag
    // would take -1 for true.
    return settings != nullptr ? settings->GetValidatedColorSpace() : -1;
}
