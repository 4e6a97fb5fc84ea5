#pragma once

// Stand-in until GUI windows are built: the window state the keyboard state carries between events, empty.
namespace IMGUI
{
struct GUIWindowState
{
};
}
