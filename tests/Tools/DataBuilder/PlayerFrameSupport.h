#pragma once

// A whole player started over a data folder the data builder's library writes, drawing on Mesa's real headless
// OpenGL ES context instead of the recording device; frames run through the player loop and a screenshot of the
// last one is read back from its PNG file.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/PlayerTestSupport.h"

class DataBuilder;
class BuiltFile;
class GfxDeviceGLES;
struct GraphicsCaps;

namespace playerframe
{
// An RGBA picture, top row first, as a PNG file holds it.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
    // The pixel at x and y counted from the bottom row, as the frame buffer counts.
    std::array<int, 4> At(int x, int y) const;
};

bool ReadPicture(const std::string& path, Picture& picture);

// A white lit sphere "Sphere" at `position` using the light probes, and an orthographic "Main Camera" (size 1,
// black background) 10 units in front of it.
void BuildProbeLitSphere(BuiltFile& scene, const Vector3f& position);
// Column-stored inverse of the matrix with columns a, b, c, as a probe cell holds it.
void InverseOfColumns(const Vector3f& a, const Vector3f& b, const Vector3f& c, float* m);

// The first loaded object of the class with the name, or null.
template<class T>
T* FindNamed(int classID, const char* name)
{
    std::vector<Object*> objects;
    Object::FindObjectsOfType(classID, &objects, false);
    for (Object* object : objects)
        if (std::string(object->GetName()) == name)
            return dynamic_cast<T*>(object);
    return nullptr;
}
}

class PlayerFrameFixture : public PlayerFixture
{
protected:
    void TearDown() override;

    // Writes the data folder (the global managers, a scene's level managers, then what `build` adds to the first
    // scene), starts the real device on a frame of the size and starts the player over the folder.
    // `beforePlayer` runs once the device exists, before the player starts (and parses any shader).
    void StartPlayerOverScene(int width, int height, const std::function<void(DataBuilder&, BuiltFile&)>& build,
                              const std::function<void()>& beforePlayer = nullptr);
    // Runs `frames` frames through the player loop; the last one is captured into the PNG file at `path` and read.
    // Errors logged from then to the end of the player's clean-up fail the test.
    bool RunFramesAndCapture(int frames, const std::string& path, playerframe::Picture& picture);

    GfxDeviceGLES* m_Device = nullptr;
    GraphicsCaps* m_SavedCaps = nullptr;
    bool m_RecordingErrors = false;
};
