#pragma once

// The game controller's tests fed with touches: an input manager in its slot and a 384 x 512 point view for the
// shell's input layer, which the platform touch events come from.
#include <map>
#include <memory>

#include "GameControllerTestSupport.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Input/InputManager.h"
#include "fakes/ShellInputDouble.h"

class TouchGameTest : public GameControllerTest
{
protected:
    void SetUp() override
    {
        GameControllerTest::SetUp();
        m_Input = static_cast<InputManager*>(
            Object::Produce(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
        m_View = std::make_shared<UIView>(CGRectMake(0, 0, 384, 512));
        shellinput::Reset();
        shellinput::SetGLView(m_View.get());
        InputInit();
    }

    void TearDown() override
    {
        StopTouches();
        GameControllerTest::TearDown();
    }

    // The input layer, the view and the input manager go.
    void StopTouches()
    {
        InputShutdown();
        m_Fingers.clear();
        shellinput::Reset();
        m_View.reset();
        SetManagerPtrInContext(ManagerContext::kInputManager, nullptr);
        DestroySingleObject(m_Input);
    }

    // One platform touch event of a finger at a point of the view (all fingers still down stay in the set).
    void Touch(int finger, UITouchPhase phase, CGPoint point)
    {
        std::shared_ptr<UITouch>& touch = m_Fingers[finger];
        if (touch == nullptr)
            touch = std::make_shared<UITouch>(nullptr, m_View.get());
        touch->update(phase, point, 1, ++m_TouchTime);
        auto changed = std::make_shared<NSSet>();
        changed->addObject(touch);
        auto all = std::make_shared<NSSet>();
        for (const auto& entry : m_Fingers)
            if (entry.second->phase() != UITouchPhaseEnded && entry.second->phase() != UITouchPhaseCancelled)
                all->addObject(entry.second);
        iphone::OnProcessTouchEvents(changed.get(), all.get());
    }

    // The input step of a frame, then the frame.
    void InputFrame()
    {
        InputProcess();
        Step();
        m_Input->InputEndFrame();
    }

    InputManager* m_Input = nullptr;
    std::shared_ptr<UIView> m_View;
    std::map<int, std::shared_ptr<UITouch>> m_Fingers;
    double m_TouchTime = 1.0;
};
