// Stand-in for the screen manager until the screen-manager issue builds it: only the screen size, which the
// touch layer converts positions with. Replace this file and ScreenManager.cpp, do not extend them.
#pragma once

class ScreenManager
{
public:
    ScreenManager() = default;
    virtual ~ScreenManager() = default;

    // Stand-in: takes the size at once.
    virtual void SetResolutionImmediate(int width, int height, bool fullscreen, int preferredRefreshRate)
    {
        m_Width = width;
        m_Height = height;
    }
    // Screen pixels.
    virtual int GetWidth() const { return m_Width; }
    virtual int GetHeight() const { return m_Height; }

private:
    int m_Width = 0;
    int m_Height = 0;
};

// Null before InitScreenManager and after ReleaseScreenManager.
ScreenManager& GetScreenManager();
ScreenManager* GetScreenManagerPtr();
void InitScreenManager();
void ReleaseScreenManager();
