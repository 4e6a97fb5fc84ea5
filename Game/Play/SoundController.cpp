/*
 * Plays a sound from its name in two steps: a map turns the name into a number, and a switch on
 * that number picks the clip and its volume scale. Scripts reach the same method through a thunk.
 * The class must be defined before its members are registered, because registration reads the
 * stored class.
 */
#include "Game/Play/SoundController.h"

#include <string>
#include <unordered_map>

namespace Game
{
using namespace KorvaEngine;

BrannocClass* SoundController::s_Class = nullptr;

namespace
{
// Made on the first call and kept for the rest of the run.
std::unordered_map<std::string, int>* gSoundNumbers = nullptr;

const std::unordered_map<std::string, int>& SoundNumbers()
{
    if (gSoundNumbers == nullptr)
    {
        gSoundNumbers = new std::unordered_map<std::string, int>();
        gSoundNumbers->reserve(8);
        // A name's position here is its case number in PlaySound, so both must change together:
        // "gemCollect" is at position 3 and lands in case 3.
        const char* names[] = {"move", "swoosh", "menuClick", "gemCollect", "changeColor", "purchase", "equip", "error"};
        for (int i = 0; i < 8; ++i)
            gSoundNumbers->emplace(names[i], i);
    }
    return *gSoundNumbers;
}
}

void SoundController::PlaySound(BrannocString* soundName)
{
    if (soundName == nullptr)
        return;
    const std::unordered_map<std::string, int>& numbers = SoundNumbers();
    const auto found = numbers.find(brannoc::ToUTF8(soundName));
    if (found == numbers.end())
        return;
    // The audio source is looked up at each play and not cached.
    auto oneShot = [this](AudioClip* clip, float volumeScale) {
        GetComponent<AudioSource>()->PlayOneShot(Ref<AudioClip>(clip), volumeScale);
    };
    switch (found->second)
    {
    case 0: oneShot(moveSound, 1.0f); break;
    case 1: oneShot(swooshSound, 1.0f); break;
    case 2: oneShot(menuClick, 0.6f); break;
    // No clip or scale is passed here: the source on subSoundC plays with its own settings.
    case 3: Ref<GameObject>(subSoundC)->GetComponent<AudioSource>()->Play(); break;
    case 4: oneShot(changeColor, 0.18f); break;
    case 5: oneShot(purchaseSound, 0.4f); break;
    case 6: oneShot(equipSound, 0.4f); break;
    case 7: oneShot(errorSound, 0.6f); break;
    }
}

namespace
{
// A string argument arrives as the reference itself, so args[0] is cast without being
// dereferenced. Null is the result of a method that returns nothing.
BrannocObject* PlaySoundThunk(BrannocObject* self, void** args)
{
    static_cast<SoundController*>(self)->PlaySound(static_cast<BrannocString*>(args[0]));
    return nullptr;
}
}

void DefineSoundController(BrannocImage* image)
{
    // The size covers the native struct, so its clip fields lie inside each script object.
    SoundController::s_Class = brannoc::DefineClass(image, {.name = "SoundController",
                                                            .parent = KorvaEngine::DizeVevozidez::s_Class,
                                                            .size = sizeof(SoundController)});
}

void RegisterSoundControllerMembers()
{
    BrannocClass* klass = SoundController::s_Class;
    BrannocClass* clip = AudioClip::s_Class;
    // Each row ties a script field name to the native member at that offset. A wrong pairing would
    // load one sound's clip into another's field.
    const struct
    {
        const char* name;
        BrannocClass* type;
        size_t offset;
    } fields[] = {
        {"moveSound", clip, brannoc::FieldOffset(&SoundController::moveSound)},
        {"swooshSound", clip, brannoc::FieldOffset(&SoundController::swooshSound)},
        {"menuClick", clip, brannoc::FieldOffset(&SoundController::menuClick)},
        {"changeColor", clip, brannoc::FieldOffset(&SoundController::changeColor)},
        {"subSoundC", GameObject::s_Class, brannoc::FieldOffset(&SoundController::subSoundC)},
        {"purchaseSound", clip, brannoc::FieldOffset(&SoundController::purchaseSound)},
        {"equipSound", clip, brannoc::FieldOffset(&SoundController::equipSound)},
        {"errorSound", clip, brannoc::FieldOffset(&SoundController::errorSound)},
    };
    for (const auto& field : fields)
        brannoc::AddField(klass, {.name = field.name, .type = brannoc_class_get_type(field.type), .offset = field.offset});
    brannoc::AddMethod(klass,
                       {.name = "PlaySound",
                        .thunk = &PlaySoundThunk,
                        .parameters = {brannoc_class_get_type(brannoc::Core().String)}});
}
}
