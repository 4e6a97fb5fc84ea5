#pragma once

// KorvaEngine.SendMouseEvents: once per frame, what lies under the mouse through every camera (GUI elements, 3D and
// 2D colliders, one channel each) becomes OnMouseDown/Drag/Up/UpAsButton and OnMouseEnter/Over/Exit messages to the
// game objects hit.
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/GameObject.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct SendMouseEvents
{
    // One channel's hit: the game object and the camera it was seen through.
    struct HitInfo
    {
        GameObject* target = nullptr;
        Camera* camera = nullptr;

        // Both still live engine objects.
        explicit operator bool() const;
        void SendMessage(const char* name) const;
        static bool Compare(const HitInfo& lhs, const HitInfo& rhs);

        static BrannocClass* s_Class; // the value type "SendMouseEvents/HitInfo"
    };

    static constexpr int32_t m_HitIndexGUI = 0;
    static constexpr int32_t m_HitIndexPhysics3D = 1;
    static constexpr int32_t m_HitIndexPhysics2D = 2;

    static BrannocClass* s_Class;

    // The class's statics as the static constructor leaves them: three arrays of three empty hits
    // (m_LastHit, m_MouseDownHit, m_CurrentHit), no camera buffer (m_Cameras).
    static void StaticConstructor();
    static void DoSendMouseEvents(int32_t mouseUsed, int32_t skipRTCameras);
    static void SendEvents(int32_t i, const HitInfo& hit);

    static HitInfo LastHit(int32_t i);
    static HitInfo MouseDownHit(int32_t i);
    static HitInfo CurrentHit(int32_t i);
    static BrannocArray* Cameras();
};

void RegisterSendMouseEvents(BrannocImage* image);
}
