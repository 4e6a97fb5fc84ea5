#pragma once

// Stand-in until render textures are built: the device's resource reload releases them all, traced. A texture is
// a size with what grab passes did to it (its name, filter mode, grabbed rectangles, vertical texel-size
// corrections and the global property names it was published under), kept for tests.
#include <string>
#include <vector>

#include "Runtime/Math/Rect.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/StandInTrace.h"

class RenderTexture
{
public:
    RenderTexture(int width = 0, int height = 0) : m_Width(width), m_Height(height) {}

    static void ReleaseAll() { standin::Trace("RenderTexture::ReleaseAll"); }

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    void SetName(const char* name) { m_Name = name; }
    const std::string& GetName() const { return m_Name; }
    void SetFilterMode(int mode) { m_FilterMode = mode; }
    int GetFilterMode() const { return m_FilterMode; }

    // Copies a rectangle of the current target.
    bool GrabPixels(int x, int y, int width, int height)
    {
        m_Grabs.push_back(RectInt(x, y, width, height));
        return true;
    }
    void CorrectVerticalTexelSize(bool positive) { m_VerticalCorrections.push_back(positive); }
    // Makes the texture the global texture property `name`.
    void SetGlobalProperty(Vireshold::FastPropertyName name) { m_GlobalNames.push_back(name.index); }

    const std::vector<RectInt>& GetGrabs() const { return m_Grabs; }
    const std::vector<bool>& GetVerticalCorrections() const { return m_VerticalCorrections; }
    const std::vector<int>& GetGlobalNames() const { return m_GlobalNames; }

private:
    int m_Width;
    int m_Height;
    std::string m_Name;
    int m_FilterMode = 0;
    std::vector<RectInt> m_Grabs;
    std::vector<bool> m_VerticalCorrections;
    std::vector<int> m_GlobalNames;
};
