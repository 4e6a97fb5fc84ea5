#pragma once

// What the UI tests in whole players on Mesa share: the scene they start over (built-in resources, a black-clearing
// camera, a test assembly loaded), and a finger driven through the touch layer on a 128 x 128 point view over the
// 256 x 256 pixel screen.
#include <map>
#include <memory>

#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"

class DataBuilder;
class BuiltFile;

namespace uitouch
{
// The scene: built-in resources, the assembly among the script manager's, a camera at z -8 clearing to black.
void BuildCameraScene(DataBuilder& builder, BuiltFile& scene, const char* assembly);

class Fingers
{
public:
    // The view and the touch layer, then the engine's input.
    void Start();
    void Stop();
    // Finger 0's platform event at a screen pixel (y up); the engine's input has processed it.
    void Send(UITouchPhase phase, float x, float y);
    // The fingers still down, reported again (every frame hears from the touch layer).
    void Hold();

private:
    std::shared_ptr<UIView> m_View;
    std::map<int, std::shared_ptr<UITouch>> m_Fingers;
    double m_TouchTime = 1.0;
};
}
