/*
 * Builds the common objects of a scene into a BuiltFile: posed game objects, a solid-color camera,
 * flat ambient light and mesh rendering. New objects come from file.Produce and, when they are
 * components, are then joined to their game object with AddComponentInternal. BuildGameObject is
 * the base step: the camera helper calls it, and the mesh helper expects an object that already
 * exists. SetFlatAmbient makes nothing and changes render settings the file already holds.
 */
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

Korva::GameObject& BuildGameObject(BuiltFile& file, const char* name, Transform* parent, const Vector3f& position,
                                   const Vector3f& eulerAngles, const Vector3f& scale)
{
    Korva::GameObject& gameObject = *file.Produce<Korva::GameObject>();
    gameObject.SetName(name);
    Transform& transform = *file.Produce<Transform>();
    // The pose is set while the transform is detached, so no change message goes out.
    transform.SetLocalPosition(position);
    transform.SetLocalEulerAngles(eulerAngles);
    transform.SetLocalScale(scale);
    Korva::GameObject::AddComponentInternal(gameObject, transform);
    if (parent != nullptr)
        transform.SetParentInternal(parent);
    // Activation comes last, once the object has its transform and its parent.
    gameObject.Activate();
    return gameObject;
}

Camera& BuildSolidColorCamera(BuiltFile& file, const Vector3f& position, const Vector3f& eulerAngles,
                              const ColorRGBAf& background)
{
    Korva::GameObject& cameraObject = BuildGameObject(file, "Main Camera", nullptr, position, eulerAngles);
    Camera& camera = *file.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(background);
    Korva::GameObject::AddComponentInternal(cameraObject, camera);
    return camera;
}

// Looks through the file's whole object list, so with several render settings the last one is
// changed. The fixture name serves only the error message and must not be null.
RenderSettings* SetFlatAmbient(BuiltFile& file, const ColorRGBAf& ambient, const char* fixture)
{
    RenderSettings* settings = nullptr;
    for (const WrittenObject& written : file.GetObjects())
        if (RenderSettings* found = dynamic_cast<RenderSettings*>(written.object))
            settings = found;
    if (settings == nullptr)
    {
        ErrorString((std::string("The ") + fixture + " fixture has no render settings").c_str());
        return nullptr;
    }
    settings->SetAmbientMode(RenderSettings::kAmbientFlat);
    settings->SetAmbientSkyColor(ambient);
    settings->SetAmbientIntensity(1.0f);
    return settings;
}

MeshRenderer* AddMeshRendering(BuiltFile& file, Korva::GameObject& object, Mesh* mesh, Korva::Material* material)
{
    MeshFilter* filter = file.Produce<MeshFilter>();
    MeshRenderer* renderer = file.Produce<MeshRenderer>();
    // Checked before anything is attached, so a null result leaves the game object without either
    // component.
    if (material == nullptr || filter == nullptr || renderer == nullptr)
        return nullptr;
    filter->SetSharedMesh(PPtr<Mesh>(mesh));
    Korva::GameObject::AddComponentInternal(object, *filter);
    // The reset runs before SetMaterial, so the material in slot 0 is set on top of the reset
    // state.
    renderer->SmartReset();
    renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
    Korva::GameObject::AddComponentInternal(object, *renderer);
    return renderer;
}
