#pragma once

// Shared by the texture-kind tests: a fixture with a recording device, capabilities restored after each test,
// objects destroyed in tear-down, and a byte builder for stored texture layouts in either byte order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/RecordingGfxDevice.h"

class TextureKindsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeTestClasses(); }
    void SetUp() override
    {
        m_Device = &recordinggfx::Install();
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.npotTextures = 2;
        gGraphicsCaps.npotNeedsPOTForCompressed = false;
        gGraphicsCaps.maxTextureSize = 4096;
        gGraphicsCaps.has3DTextures = true;
    }
    void TearDown() override
    {
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object::IDToPointer(*it) != nullptr)
                DestroySingleObject(Object::IDToPointer(*it));
        m_Objects.clear();
        Texture::SetMasterTextureLimit(0, false);
        gGraphicsCaps = m_SavedCaps;
    }
    template<class T>
    T* Make(const char* name = "Fixture")
    {
        T* object = CreateObjectFromCode<T>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        object->SetName(name);
        m_Objects.push_back(object->GetInstanceID());
        return object;
    }
    // The device calls that start with the prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& call : m_Device->Calls())
            if (call.rfind(prefix, 0) == 0)
                out.push_back(call);
        return out;
    }

    // Argument i of a recorded call "Name(a, b, ...)".
    static std::string ArgOf(const std::string& call, int index)
    {
        size_t start = call.find('(') + 1;
        for (int i = 0; i < index; ++i)
            start = call.find(", ", start) + 2;
        const size_t end = call.find_first_of(",)", start);
        return call.substr(start, end - start);
    }

    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    std::vector<int> m_Objects;
};

// Little- or big-endian stored bytes, as a streamed writer lays them out.
class StoredBytes
{
public:
    explicit StoredBytes(bool bigEndian = false) : m_BigEndian(bigEndian) {}

    StoredBytes& Int(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_Bytes.push_back((uint8_t)(value >> (m_BigEndian ? 24 - 8 * i : 8 * i)));
        return *this;
    }
    StoredBytes& Bool(bool value)
    {
        m_Bytes.push_back(value ? 1 : 0);
        return *this;
    }
    StoredBytes& Align()
    {
        while (m_Bytes.size() % 4 != 0)
            m_Bytes.push_back(0);
        return *this;
    }
    // A count, the bytes, then alignment (none after an empty block).
    StoredBytes& Block(const std::vector<uint8_t>& bytes)
    {
        Int((uint32_t)bytes.size());
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
        return bytes.empty() ? *this : Align();
    }
    StoredBytes& Settings(int filter = 1, int aniso = 1, float bias = 0.0f, int wrap = 0)
    {
        uint32_t biasBits;
        std::memcpy(&biasBits, &bias, 4);
        return Int((uint32_t)filter).Int((uint32_t)aniso).Int(biasBits).Int((uint32_t)wrap);
    }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    bool m_BigEndian;
    std::vector<uint8_t> m_Bytes;
};

// The stored form of a Texture2D with an empty name.
struct StoredTexture2D
{
    int width = 4;
    int height = 4;
    int imageSize = 64;
    int format = 4;
    bool mipMap = false;
    bool readable = true;
    int imageCount = 1;
    int dimension = 2;
    int usageMode = 0;
    int colorSpace = 0;
    std::vector<uint8_t> data = std::vector<uint8_t>(64, 0x11);
    bool cubeTail = false; // a Cubemap's empty source list follows

    std::vector<uint8_t> Bytes(bool bigEndian = false) const
    {
        StoredBytes out(bigEndian);
        out.Int(0); // m_Name
        out.Int((uint32_t)width).Int((uint32_t)height).Int((uint32_t)imageSize).Int((uint32_t)format);
        out.Bool(mipMap).Bool(readable).Bool(true).Align();
        out.Int((uint32_t)imageCount).Int((uint32_t)dimension).Settings().Int((uint32_t)usageMode);
        out.Int((uint32_t)colorSpace).Block(data);
        if (cubeTail)
            out.Int(0);
        return out.Bytes();
    }
};

// The stored form of a Texture3D with an empty name.
struct StoredTexture3D
{
    int width = 2;
    int height = 2;
    int depth = 2;
    int format = 5;
    bool mipMap = false;
    std::vector<uint8_t> data = std::vector<uint8_t>(32, 0x22);

    std::vector<uint8_t> Bytes() const
    {
        StoredBytes out;
        out.Int(0);
        out.Int((uint32_t)width).Int((uint32_t)height).Int((uint32_t)depth).Int((uint32_t)format);
        out.Bool(mipMap).Align().Int((uint32_t)data.size()).Settings().Block(data);
        return out.Bytes();
    }
};
