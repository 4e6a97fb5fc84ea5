#pragma once

// The screen-space GUI elements as scripts see them: KorvaEngine.GUIElement, KorvaEngine.GUIText (screen text),
// KorvaEngine.GUITexture (screen image) and KorvaEngine.GUILayer (finds the element under a screen point).
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Shader.h"

namespace KorvaEngine
{
struct GUIElement : Behaviour
{
    static BrannocClass* s_Class;
};

struct GUIText : GUIElement
{
    static BrannocClass* s_Class;

    void set_text(BrannocString* value);
    void set_text(const char* value);
    // The element's own instance of its material, made on the first read and kept on the element.
    Ref<Material> material();
};

struct GUITexture : GUIElement
{
    static BrannocClass* s_Class;

    Color color();
    void set_color(const Color& value);
    // Null clears the image.
    Ref<Texture> texture();
    void set_texture(Texture* value);

    void INTERNAL_get_color(Color* value);
    void INTERNAL_set_color(Color* value);
};

struct GUILayer : Behaviour
{
    static BrannocClass* s_Class;

    // The front-most element under the point's x and y in pixels, or null; z is ignored.
    Ref<GUIElement> HitTest(const Vector3& screenPosition);
    static Ref<GUIElement> INTERNAL_CALL_HitTest(GUILayer* self, Vector3* screenPosition);
};

void RegisterGUIElements(BrannocImage* image);
}
