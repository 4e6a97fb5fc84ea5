/*
 * Declares the player options and the single routine that both reads and writes them. Transfer
 * visits the fields in a fixed order under fixed names, with alignment after groups of small
 * fields, so that order and those names are the stored format. AspectRatios and CursorHotspotField
 * are helpers that Transfer nests as compound fields. After a read, a few outdated values are
 * translated to current ones, while range clamping is left to CheckConsistency.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/KorvaStr.h"

// The aspect ratios a standalone window may offer.
struct AspectRatios
{
    // Every ratio is offered unless the data turns it off.
    bool ratio4x3 = true;
    bool ratio5x4 = true;
    bool ratio16x10 = true;
    bool ratio16x9 = true;
    bool others = true;

    static const char* GetTypeString() { return "AspectRatios"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The stored names are the ratios themselves and differ from the member names, so a member
        // can be renamed but these strings cannot.
        transfer.Transfer(ratio4x3, "4:3");
        transfer.Transfer(ratio5x4, "5:4");
        transfer.Transfer(ratio16x10, "16:10");
        transfer.Transfer(ratio16x9, "16:9");
        transfer.Transfer(others, "Others");
        // Five single-byte flags leave the stream at an uneven position; the padding puts the next
        // field back on a boundary.
        transfer.Align();
    }
};

// A hot spot stored as one field of two floats.
struct CursorHotspotField
{
    // A reference, so reading writes straight into the owner's vector. The wrapper owns nothing
    // and must not outlive that vector; Transfer creates it as a local just for the one call.
    Vector2f& value;

    // The field is announced under the name of the vector type, so the stored data does not show
    // that a wrapper was used.
    static const char* GetTypeString() { return "Vector2f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.x, "x");
        transfer.Transfer(value.y, "y");
    }
};

// The options the content was built with for the player.
class PlayerSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(PlayerSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    PlayerSettings(MemLabelId label, ObjectCreationMode mode);
    ~PlayerSettings() override;

    static void InitializeClass();
    static void PostInitializeClass();
    // Nothing to release, but the class registration takes its address.
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Clamps m_RenderingPath to 0..3 and m_ActiveColorSpace to 0..1.
    void CheckConsistency() override;

    // 0 portrait, 1 portrait upside down, 2 landscape right, 3 landscape left; others log and give false.
    bool GetAutoRotationAllowed(int orientationIndex) const;
    // The active colour space when the device supports linear, else gamma (0).
    int GetValidatedColorSpace() const;
    // Answers with the mobile path; m_RenderingPath plays no part in the result.
    int GetRenderingPathRuntime() const { return m_MobileRenderingPath; }
    bool GetSubmitAnalytics() const { return submitAnalytics; }

    // Passes the default cursor texture and its hot spot to the cursor code; const, as the
    // settings themselves do not change.
    void InitializeCursors() const;

    bool AndroidProfiler;
    // Starts at 4, which lies outside the 0 to 3 that GetAutoRotationAllowed accepts, so do not
    // pass it there unchecked.
    int32_t defaultScreenOrientation;
    int32_t targetDevice;
    // -1 is the default, and a stored 0 is turned into -1 on reading, so 0 does not come out of
    // loaded data.
    int32_t targetGlesGraphics;
    // -1 by default; a stored 9000 is read as 4.
    int32_t targetIOSGraphics;
    // Stored values 1 and 2 are translated on reading, to 6 and 0.
    int32_t targetResolution;
    int32_t accelerometerFrequency;
    KorvaStr companyName;
    KorvaStr productName;
    KorvaStr cloudProjectId;
    PPtr<Texture2D> defaultCursor;
    Vector2f cursorHotspot;
    // Takes part in Transfer, so removing it would shift the fields stored after it.
    uint8_t m_ReservedA;
    int32_t defaultScreenWidth;
    int32_t defaultScreenHeight;
    int32_t defaultScreenWidthWeb;
    int32_t defaultScreenHeightWeb;
    int32_t m_RenderingPath;
    int32_t m_MobileRenderingPath;
    // The wish of the content, 0 for gamma and 1 for linear. Use GetValidatedColorSpace to learn
    // what the device can do.
    int32_t m_ActiveColorSpace;
    bool m_MTRendering;
    bool m_MobileMTRendering;
    bool m_UseDX11;
    bool m_Stereoscopic3D;
    int32_t iosShowActivityIndicatorOnLoading;
    int32_t androidShowActivityIndicatorOnLoading;
    int32_t iosAppInBackgroundBehavior;
    int32_t displayResolutionDialog;
    // These four flags answer GetAutoRotationAllowed for the indices 0 to 3, in the order in which
    // they are declared.
    bool allowedAutorotateToPortrait;
    bool allowedAutorotateToPortraitUpsideDown;
    bool allowedAutorotateToLandscapeRight;
    bool allowedAutorotateToLandscapeLeft;
    bool useOSAutorotation;
    bool use32BitDisplayBuffer;
    bool disableDepthAndStencilBuffers;
    bool defaultIsFullScreen;
    bool defaultIsNativeResolution;
    bool runInBackground;
    bool captureSingleScreen;
    bool overrideIPodMusic;
    bool prepareIOSForRecording;
    bool submitAnalytics;
    bool usePlayerLog;
    bool bakeCollisionMeshes;
    bool forceSingleInstance;
    bool resizableWindow;
    // Stored between resizableWindow and gpuSkinning; like m_ReservedA, it keeps its place in the
    // data.
    uint8_t m_ReservedB;
    bool gpuSkinning;
    bool xboxPIXTextureCapture;
    bool xboxEnableAvatar;
    bool xboxEnableKinect;
    bool xboxEnableKinectAutoTracking;
    bool xboxEnableFitness;
    bool visibleInBackground;
    int32_t macFullscreenMode;
    int32_t d3d9FullscreenMode;
    int32_t d3d11FullscreenMode;
    uint32_t xboxSpeechDB;
    bool xboxEnableHeadOrientation;
    bool xboxEnableGuest;
    int32_t xboxOneResolution;
    PPtr<Texture2D> ps3SplashScreen;
    int32_t videoMemoryForVertexBuffers;
    int32_t psp2PowerMode;
    bool psp2AcquireBGM;
    AspectRatios m_SupportedAspectRatios;
    KorvaStr bundleIdentifier;
    KorvaStr bundleVersion;
    // References to assets, stored as a list; it may be empty.
    std::vector<PPtr<Object> > preloadedAssets;
    bool metroEnableIndependentInputSource;
    bool metroEnableLowLatencyPresentationAPI;
    bool xboxOneDisableKinectGpuReservation;

    // Run-time texts, not stored.
    KorvaStr m_RuntimeText[3];
};

// One body serves every transfer direction, so a field added here is read and written alike. A new
// field must go at the same place for both, and a run of bools or bytes needs an Align before
// wider data follows.
template<class TransferFunction>
void PlayerSettings::Transfer(TransferFunction& transfer)
{
    // The base class comes first, so its fields precede these in the data.
    Super::Transfer(transfer);
    // Marks the layout of the fields below; data with another version can thus be told apart from
    // the current one.
    transfer.SetVersion(6);
    transfer.Transfer(AndroidProfiler, "AndroidProfiler");
    // A lone bool is followed by 32-bit values, which would otherwise start off a boundary.
    transfer.Align();
    transfer.Transfer(defaultScreenOrientation, "defaultScreenOrientation");
    transfer.Transfer(targetDevice, "targetDevice");
    transfer.Transfer(targetGlesGraphics, "targetGlesGraphics");
    transfer.Transfer(targetIOSGraphics, "targetIOSGraphics");
    transfer.Transfer(targetResolution, "targetResolution");
    transfer.Transfer(accelerometerFrequency, "accelerometerFrequency");
    transfer.Align();
    transfer.Transfer(companyName, "companyName");
    transfer.Transfer(productName, "productName");
    transfer.Transfer(cloudProjectId, "cloudProjectId");
    transfer.Transfer(defaultCursor, "defaultCursor");
    // Wraps the member by reference, so a read lands in cursorHotspot itself. It has to be a named
    // local because Transfer is given an object it can modify.
    CursorHotspotField hotspot{cursorHotspot};
    transfer.Transfer(hotspot, "cursorHotspot");
    transfer.Transfer(m_ReservedA, "m_ReservedA");
    transfer.Align();
    transfer.Transfer(defaultScreenWidth, "defaultScreenWidth");
    transfer.Transfer(defaultScreenHeight, "defaultScreenHeight");
    transfer.Transfer(defaultScreenWidthWeb, "defaultScreenWidthWeb");
    transfer.Transfer(defaultScreenHeightWeb, "defaultScreenHeightWeb");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(m_MobileRenderingPath, "m_MobileRenderingPath");
    transfer.Transfer(m_ActiveColorSpace, "m_ActiveColorSpace");
    transfer.Transfer(m_MTRendering, "m_MTRendering");
    transfer.Transfer(m_MobileMTRendering, "m_MobileMTRendering");
    transfer.Transfer(m_UseDX11, "m_UseDX11");
    transfer.Transfer(m_Stereoscopic3D, "m_Stereoscopic3D");
    // Closes the run of four bools that began with m_MTRendering.
    transfer.Align();
    transfer.Transfer(iosShowActivityIndicatorOnLoading, "iosShowActivityIndicatorOnLoading");
    transfer.Transfer(androidShowActivityIndicatorOnLoading, "androidShowActivityIndicatorOnLoading");
    transfer.Transfer(iosAppInBackgroundBehavior, "iosAppInBackgroundBehavior");
    transfer.Transfer(displayResolutionDialog, "displayResolutionDialog");
    transfer.Transfer(allowedAutorotateToPortrait, "allowedAutorotateToPortrait");
    transfer.Transfer(allowedAutorotateToPortraitUpsideDown, "allowedAutorotateToPortraitUpsideDown");
    transfer.Transfer(allowedAutorotateToLandscapeRight, "allowedAutorotateToLandscapeRight");
    transfer.Transfer(allowedAutorotateToLandscapeLeft, "allowedAutorotateToLandscapeLeft");
    transfer.Transfer(useOSAutorotation, "useOSAutorotation");
    transfer.Transfer(use32BitDisplayBuffer, "use32BitDisplayBuffer");
    transfer.Transfer(disableDepthAndStencilBuffers, "disableDepthAndStencilBuffers");
    transfer.Align();
    transfer.Transfer(defaultIsFullScreen, "defaultIsFullScreen");
    transfer.Transfer(defaultIsNativeResolution, "defaultIsNativeResolution");
    transfer.Transfer(runInBackground, "runInBackground");
    transfer.Transfer(captureSingleScreen, "captureSingleScreen");
    // This name and the next contain spaces, unlike the member names; they must stay as they are
    // for existing data to match.
    transfer.Transfer(overrideIPodMusic, "Override IPod Music");
    transfer.Transfer(prepareIOSForRecording, "Prepare IOS For Recording");
    transfer.Transfer(submitAnalytics, "submitAnalytics");
    transfer.Transfer(usePlayerLog, "usePlayerLog");
    transfer.Transfer(bakeCollisionMeshes, "bakeCollisionMeshes");
    transfer.Transfer(forceSingleInstance, "forceSingleInstance");
    transfer.Transfer(resizableWindow, "resizableWindow");
    transfer.Transfer(m_ReservedB, "m_ReservedB");
    transfer.Transfer(gpuSkinning, "gpuSkinning");
    transfer.Transfer(xboxPIXTextureCapture, "xboxPIXTextureCapture");
    transfer.Transfer(xboxEnableAvatar, "xboxEnableAvatar");
    transfer.Transfer(xboxEnableKinect, "xboxEnableKinect");
    transfer.Transfer(xboxEnableKinectAutoTracking, "xboxEnableKinectAutoTracking");
    transfer.Transfer(xboxEnableFitness, "xboxEnableFitness");
    transfer.Transfer(visibleInBackground, "visibleInBackground");
    // The run of flags since the last Align includes the byte m_ReservedB, so this one call pads
    // them all together.
    transfer.Align();
    transfer.Transfer(macFullscreenMode, "macFullscreenMode");
    transfer.Transfer(d3d9FullscreenMode, "d3d9FullscreenMode");
    transfer.Transfer(d3d11FullscreenMode, "d3d11FullscreenMode");
    transfer.Align();
    transfer.Transfer(xboxSpeechDB, "xboxSpeechDB");
    transfer.Transfer(xboxEnableHeadOrientation, "xboxEnableHeadOrientation");
    transfer.Transfer(xboxEnableGuest, "xboxEnableGuest");
    transfer.Align();
    transfer.Transfer(xboxOneResolution, "xboxOneResolution");
    transfer.Align();
    transfer.Transfer(ps3SplashScreen, "ps3SplashScreen");
    transfer.Transfer(videoMemoryForVertexBuffers, "videoMemoryForVertexBuffers");
    transfer.Transfer(psp2PowerMode, "psp2PowerMode");
    transfer.Transfer(psp2AcquireBGM, "psp2AcquireBGM");
    transfer.Align();
    transfer.Transfer(m_SupportedAspectRatios, "m_SupportedAspectRatios");
    transfer.Transfer(bundleIdentifier, "bundleIdentifier");
    transfer.Transfer(bundleVersion, "bundleVersion");
    transfer.Transfer(preloadedAssets, "preloadedAssets");
    transfer.Transfer(metroEnableIndependentInputSource, "metroEnableIndependentInputSource");
    transfer.Transfer(metroEnableLowLatencyPresentationAPI, "metroEnableLowLatencyPresentationAPI");
    transfer.Transfer(xboxOneDisableKinectGpuReservation, "xboxOneDisableKinectGpuReservation");
    // Pads the three closing flags, so whatever follows the object in the stream begins on a
    // boundary.
    transfer.Align();

    // Only a read translates old values; a write stores the fields unchanged. The results 4, 0, 6
    // and -1 are not themselves translated again, so saving and reloading the settings leaves them
    // as they are.
    if (transfer.IsReading())
    {
        if (targetIOSGraphics == 9000)
            targetIOSGraphics = 4;
        // The two cases exclude each other: 2 becomes 0 and 1 becomes 6, and other values pass
        // through.
        if (targetResolution == 2)
            targetResolution = 0;
        else if (targetResolution == 1)
            targetResolution = 6;
        if (targetGlesGraphics == 0)
            targetGlesGraphics = -1;
    }
}

// Needs loaded settings; the pointer form below is the one to use when they may be absent.
PlayerSettings& GetPlayerSettings();
// Null when the settings are not loaded.
PlayerSettings* GetPlayerSettingsPtr();
// -1 without player settings.
int GetActiveColorSpace();

void RegisterClass_PlayerSettings();
