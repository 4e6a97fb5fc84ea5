#pragma once

#include <string>
#include <vector>

#include "Runtime/Graphics/Texture.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/LogAssert.h"

inline Vireshold::FastPropertyName PropertyName(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}

// Every logged message with its mode bits, kept off the console while alive.
class ModeLogRecorder
{
public:
    struct Entry
    {
        std::string text;
        int mode;
    };

    ModeLogRecorder()
    {
        // Set before the hooks are installed, because Hook finds its recorder through this
        // pointer.
        s_Current = this;
        SetLogFullEntryHook(Hook);
        SetLogEntryHandler(Quiet);
    }
    ~ModeLogRecorder()
    {
        // The hooks are removed before the pointer is cleared and the entries are destroyed, so no
        // message reaches a dead recorder.
        SetLogFullEntryHook(nullptr);
        SetLogEntryHandler(nullptr);
        s_Current = nullptr;
    }

    const std::vector<Entry>& Entries() const { return m_Entries; }
    // Counts exact matches of the whole text and all mode bits; a message with one extra bit is
    // not counted.
    size_t Count(const std::string& text, int mode) const
    {
        size_t n = 0;
        for (const Entry& e : m_Entries)
            n += e.text == text && e.mode == mode ? 1 : 0;
        return n;
    }

private:
    static void Hook(const char* text, int, const char*, int, int mode, int, int, DebugStringToFileEntryCallback)
    {
        if (s_Current == nullptr)
            return;
        std::string message = text;
        // One trailing line break is dropped, so tests can compare with the bare message.
        if (!message.empty() && message.back() == '\n')
            message.pop_back();
        s_Current->m_Entries.push_back({ message, mode });
    }
    // Returning false is what keeps the message off the console.
    static bool Quiet(LogType, const char*, va_list) { return false; }

    std::vector<Entry> m_Entries;
    static inline ModeLogRecorder* s_Current = nullptr;
};

// A texture whose device size differs from its data size, so that tests can tell which one was read.
class TestTexture : public Texture
{
public:
    TestTexture(TextureID id, int dimension, int glWidth = 4, int glHeight = 4)
        : Texture(kMemTexture, kCreateObjectDefault), m_Dimension(dimension), m_GLWidth(glWidth), m_GLHeight(glHeight)
    {
        SetTextureID(id);
        // Derived from the device size: a width of 4 gives 0.25, where the data width of 3 would
        // give a third.
        SetTexelSize(1.0f / glWidth, 1.0f / glHeight);
    }

    TextureDimension GetDimension() const override { return (TextureDimension)m_Dimension; }
    bool ExtractImage(ImageReference*, int) const override { return false; }
    int CountMipmaps() const override { return 1; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}
    // One less than the device size, 3 against the default 4, so a mix-up of the two changes the
    // result.
    int GetDataWidth() const override { return m_GLWidth - 1; }
    int GetDataHeight() const override { return m_GLHeight - 1; }
    int GetGLWidth() const override { return m_GLWidth; }
    int GetGLHeight() const override { return m_GLHeight; }

private:
    int m_Dimension;
    int m_GLWidth;
    int m_GLHeight;
};
