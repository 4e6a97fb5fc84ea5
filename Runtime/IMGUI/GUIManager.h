#pragma once

// Stand-in until the immediate-mode GUI is built: no GUI scripts, so the repaint pass draws nothing.
class GUIManager
{
public:
    void Repaint() {}
};

inline GUIManager& GetGUIManager()
{
    static GUIManager manager;
    return manager;
}
