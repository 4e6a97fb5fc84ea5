#pragma once
// Script API tests over shaders parsed from text on the recording device.
#include <memory>

#include "ObjectModelTestSupport.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "fakes/RecordingGfxDevice.h"

class ShaderScriptTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        static bool initialized = false;
        if (!initialized)
            Vireshold::InitVireshold();
        initialized = true;
    }

    // The recording device with texture combiners and the fixed-function path, and a set of shaders from text.
    void StartRecordingDevice()
    {
        m_Device = std::make_unique<RecordingGfxDevice>();
        m_Device->SetTextureCombinersValid(true);
        m_SavedFixedFunction = gGraphicsCaps.hasFixedFunction;
        gGraphicsCaps.hasFixedFunction = true;
        SetGfxDevice(m_Device.get());
        m_Shaders = std::make_unique<TestShaders>();
    }

    // Takes the device out and puts the capability back.
    void StopRecordingDevice()
    {
        SetGfxDevice(nullptr);
        m_Device.reset();
        gGraphicsCaps.hasFixedFunction = m_SavedFixedFunction;
    }

    std::unique_ptr<RecordingGfxDevice> m_Device;
    std::unique_ptr<TestShaders> m_Shaders;
    bool m_SavedFixedFunction = false;
};
