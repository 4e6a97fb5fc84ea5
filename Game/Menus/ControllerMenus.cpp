// The game controller's menu and screen operations: the button movements, the shop and info screens, the sound
// switch, the store and social links, the game-service screens and the score share.
#include <string>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/Kits/ServiceClients.h"
#include "Game/Kits/iTween.h"
#include "Game/Localization/Language.h"
#include "Game/Play/GameController.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/SphereMovement.h"
#include "Game/Play/MethodThunks.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/Audio.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

// Native side of the like button, in the app shell; programs without the shell log an error instead.
extern "C" void FacebookLikeBtn() __attribute__((weak));

namespace Game
{
using namespace KorvaEngine;

namespace
{
// World positions of the camera, z included. Opening the shop or the info screen flies from home
// to the station, and both Back operations return here.
const Vector3 kHomeStation(-6.0f, 6.0f, -4.0f);
const Vector3 kShopStation(-14.0f, 0.0f, 4.0f);
const Vector3 kInfoStation(10.0f, -4.0f, -10.0f);
const char kShareCaption[] = "Plivet";

// Each call builds a new script string for the key. The default is what a first start sees, before
// anything was saved.
int32_t LoadInt(const char* key, int32_t defaultValue)
{
    return CryptoPlayerPrefs::GetInt(brannoc::NewString(key), defaultValue);
}
void SaveInt(const char* key, int32_t value)
{
    CryptoPlayerPrefs::SetInt(brannoc::NewString(key), value);
}

// A text field that was not filled in is null; it reads as "" here so that it can be joined to
// other text.
std::string Utf8OrEmpty(BrannocString* text)
{
    return text != nullptr ? brannoc::ToUTF8(text) : std::string();
}

void Click(GameController* c)
{
    Ref<SoundController>(c->soundC)->PlaySound("menuClick");
}

// Takes 1 s, the same time that WaitAndDestroyShop waits before it removes the shop.
void FlyCamera(const Vector3& station)
{
    iTween::MoveTo(Camera::main()->gameObject(), station, 1.0f);
}

// "islocal" makes the position relative to the target's parent, unlike FlyCamera, which gives a
// world position.
void MoveLocal(const Ref<GameObject>& target, const Vector3& position, float time, const char* ease)
{
    iTween::MoveTo(target, TweenArgs()
                               .Set("position", position)
                               .Set("time", time)
                               .Set("easetype", std::string(ease))
                               .Set("islocal", true));
}

// Each button of the array in order to the place, 0.2 s apart (also after the last one).
brannoc::ScriptIterator MoveEach(GameController* self, BrannocArray* GameController::*buttons, Vector3 position,
                                 float time, const char* ease)
{
    // The array is named by a member pointer and read again after each wait, so the loop follows
    // the controller's current array. With three buttons and a time of 1 s the moves start at
    // about 0, 0.2 and 0.4 s; the coroutine ends at 0.6 s, while the last button still travels
    // until 1.4 s.
    Ref<GameController> c(self);
    for (int32_t i = 0; i < ArrayLength(c.Get()->*buttons); ++i)
    {
        MoveLocal(ArrayRef<GameObject>(c.Get()->*buttons, i), position, time, ease);
        co_yield WaitForSeconds::New(0.2f);
    }
}

// Brings the title down and the buttons up together: the title and the first button start without
// a wait between them, the other buttons follow 0.2 s apart.
brannoc::ScriptIterator MoveButtonsIn(GameController* self)
{
    Ref<GameController> c(self);
    Ref<GameObject> touch(c->touchToStartGO);
    // Activated before the message, so that the fade starts on an active object.
    touch->SetActive(true);
    touch->SendMessage("FadeAlphaCoroutine");
    MoveLocal(Ref<GameObject>(c->titleGO), Vector3(0.0f, 4.42f, 1.0f), 1.0f, "easeInOutCubic");
    for (int32_t i = 0; i < ArrayLength(c->menuButtons); ++i)
    {
        MoveLocal(ArrayRef<GameObject>(c->menuButtons, i), Vector3(0.0f, -1.79f, 0.0f), 1.0f, "easeInOutCubic");
        co_yield WaitForSeconds::New(0.2f);
    }
}

// The reverse of MoveButtonsIn, but quicker (0.7 s): the prompt disappears at once, the title
// leaves to y = 20 and the buttons to y = -20.
brannoc::ScriptIterator MoveButtonsOut(GameController* self)
{
    Ref<GameController> c(self);
    Ref<GameObject>(c->touchToStartGO)->SetActive(false);
    MoveLocal(Ref<GameObject>(c->titleGO), Vector3(0.0f, 20.0f, 1.0f), 0.7f, "easeInOutCubic");
    for (int32_t i = 0; i < ArrayLength(c->menuButtons); ++i)
    {
        MoveLocal(ArrayRef<GameObject>(c->menuButtons, i), Vector3(0.0f, -20.0f, 0.0f), 0.7f, "easeInOutCubic");
        co_yield WaitForSeconds::New(0.2f);
    }
}

// Not a coroutine itself: it hands on the iterator of MoveEach, which gives the movement its own
// name and signature for the registration below.
brannoc::ScriptIterator MoveGameOverButtonsIn(GameController* self)
{
    return MoveEach(self, &GameController::gameOverButtons, Vector3(0.0f, 2.85f, 1.0f), 1.0f, "easeInOutCubic");
}

// Only x differs from the place of MoveGameOverButtonsIn, so the buttons leave sideways at their
// height.
brannoc::ScriptIterator MoveGameOverButtonsOut(GameController* self)
{
    return MoveEach(self, &GameController::gameOverButtons, Vector3(20.0f, 2.85f, 1.0f), 1.0f, "easeOutCubic");
}

// Keeps the shop alive until the camera has flown home. The flag falls only here, so OpenShop
// refuses a second shop during that second; otherwise two objects could carry the "Shop" tag and
// the search might remove the new one.
brannoc::ScriptIterator WaitAndDestroyShop(GameController* self)
{
    Ref<GameController> c(self);
    co_yield WaitForSeconds::New(1.0f);
    c->shopShowing = false;
    Object::Destroy(GameObject::FindGameObjectWithTag("Shop").Get());
}

brannoc::ScriptIterator PostScreenshot(GameController* self)
{
    Ref<GameController> c(self);
    co_yield WaitForEndOfFrame::New();
    Click(c.Get());
    // The pixels can be read only once a frame is fully drawn, so the coroutine waits for the end
    // of the frame again after the click.
    co_yield WaitForEndOfFrame::New();
    const int32_t width = Screen::width();
    const int32_t height = Screen::height();
    Ref<Texture2D> shot = Texture2D::New(width, height, TextureFormat::RGB24, false);
    shot->ReadPixels(Rect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)), 0, 0);
    // ReadPixels fills the texture's copy in main memory; Apply uploads it to the graphics side.
    shot->Apply();
    // For a score of 12 the text reads: first text, 12, second text, store link, with single
    // spaces between. A null link leaves the space at the end.
    const std::string text = Language::Get("SHARE_TEXT1") + " " + std::to_string(c->ShownScore()) + " " +
                             Language::Get("SHARE_TEXT2") + " " + Utf8OrEmpty(c->storeLink);
    NativeServices::Share(text.c_str(), shot.Get(), kShareCaption);
    // Textures are engine objects that live until they are destroyed, so each share removes its
    // own.
    Object::Destroy(shot.Get());
}

void OpenURL(BrannocString* url)
{
    Application::OpenURL(url != nullptr ? url : brannoc::NewString(""));
}
}

// Does nothing while the menu moves or a shop still exists. The flag is set before the rest, so a
// second press is refused from then on.
void GameController::OpenShop()
{
    if (moving || shopShowing)
        return;
    shopShowing = true;
    StartCoroutine("MoveButtonsOut");
    Ref<GameObject>(startCollider)->SetActive(false);
    FlyCamera(kShopStation);
    Object::Instantiate(Ref<GameObject>(shopPrefab));
    Click(this);
    // The saved flag makes this happen once: later visits leave the label alone.
    if (LoadInt("ShowedNewLabel", 0) == 0)
    {
        Object::Destroy(newLabel);
        SaveInt("ShowedNewLabel", 1);
    }
}

// The shop counts gems in its own field and saves them after a purchase, so the controller's total
// is out of date and is loaded again: 250 gems less a ball for 100 come back as 150. The total
// must be set before SetGemsPos, which reads it.
void GameController::BackFromShop()
{
    gemsTotal = LoadInt("Gems", 0);
    Ref<TextMesh>(gemsCountText)->set_text(std::to_string(gemsTotal).c_str());
    SetGemsPos();
    Click(this);
    StartCoroutine("MoveButtonsIn");
    Ref<GameObject>(startCollider)->SetActive(true);
    FlyCamera(kHomeStation);
    Ref<SphereMovement>(playerSphere)->SetSphereSprite();
    StartCoroutine("WaitAndDestroyShop");
}

// The text is put together at each opening, so it follows the current language. The start collider
// stays off until BackFromInfo turns it on again.
void GameController::Info()
{
    if (moving)
        return;
    Click(this);
    const std::string text = Language::Get("INFO_TEXT1") + "\n " + Language::Get("INFO_TEXT2") + "\n\n" +
                             Language::Get("INFO_TEXT3") + "\n" + Language::Get("INFO_TEXT4");
    Ref<TextMesh>(infoText)->set_text(text.c_str());
    StartCoroutine("MoveButtonsOut");
    Ref<GameObject>(startCollider)->SetActive(false);
    FlyCamera(kInfoStation);
}

void GameController::BackFromInfo()
{
    Click(this);
    StartCoroutine("MoveButtonsIn");
    Ref<GameObject>(startCollider)->SetActive(true);
    FlyCamera(kHomeStation);
}

// Four things change together: the global listener volume, volumeOn, the icon and the saved value.
// The saved value is the inverse of volumeOn: 1 means muted.
void GameController::SoundOnOff()
{
    if (volumeOn)
    {
        AudioListener::set_volume(0.0f);
        volumeOn = false;
        Ref<GameObject>(volumeGO)->SetActive(false);
        SaveInt("SoundMuted", 1);
    }
    else
    {
        AudioListener::set_volume(1.0f);
        volumeOn = true;
        Ref<GameObject>(volumeGO)->SetActive(true);
        SaveInt("SoundMuted", 0);
    }
    // After the switch, so the click is heard when the sound comes on and is silent when it goes
    // off.
    Click(this);
}

// Applies the saved state by toggling, so it needs volumeOn to be still true. A second call while
// muted would turn the sound on again and save 0.
void GameController::CheckSound()
{
    if (LoadInt("SoundMuted", 0) == 1)
        SoundOnOff();
}

void GameController::RateBtn()
{
    if (moving)
        return;
    Click(this);
    OpenURL(rateURL);
}

void GameController::OpenMoreApps()
{
    OpenURL(moreAppsURL);
}

void GameController::PromoGameBtn1()
{
    Click(this);
    OpenURL(promoGame1URL);
}

void GameController::PromoGameBtn2()
{
    Click(this);
    OpenURL(promoGame2URL);
}

void GameController::FacebookLike()
{
    Click(this);
    Object::Destroy(facebookBtn);
    SaveInt("FacebookLike", 1);
    // A weak function that was not linked has a null address; calling it without this test would
    // crash.
    if (&FacebookLikeBtn != nullptr)
        FacebookLikeBtn();
    else
        Debug::LogError(brannoc::NewString("The native like button is not part of this program"));
}

// Without a sign-in the press only starts one; the list needs another press afterwards.
// Achievements works the same way.
void GameController::Leaderboards()
{
    if (moving)
        return;
    Click(this);
    if (NativeServices::IsSignedIn())
        NativeServices::ShowLeaderboards();
    else
        NativeServices::SignIn();
}

void GameController::Achievements()
{
    if (moving)
        return;
    Click(this);
    if (NativeServices::IsSignedIn())
        NativeServices::ShowAchievements();
    else
        NativeServices::SignIn();
}

// A coroutine, because the picture can be taken only at the end of a frame.
void GameController::ShareScore()
{
    StartCoroutine("PostScreenshot");
}

// Moves the number left once it has two or more digits: 9 gems give x = -0.11, 10 and 150 give
// -0.21. y and z are kept.
void GameController::SetGemsPos()
{
    Ref<Transform> place = Ref<TextMesh>(gemsCountText)->transform();
    Vector3 position = place->localPosition();
    position.x = gemsTotal < 10 ? -0.11f : -0.21f;
    place->set_localPosition(position);
}

// StartCoroutine finds its coroutine by these names, so a name changed here must also change in
// the calls above.
void RegisterGameControllerMenuMembers(BrannocClass* k)
{
    using C = GameController;
    const struct
    {
        const char* name;
        BrannocObject* (*thunk)(BrannocObject*, void**);
    } operations[] = {
        {"OpenShop", &Thunk<&C::OpenShop>},         {"BackFromShop", &Thunk<&C::BackFromShop>},
        {"Info", &Thunk<&C::Info>},                 {"BackFromInfo", &Thunk<&C::BackFromInfo>},
        {"SoundOnOff", &Thunk<&C::SoundOnOff>},     {"CheckSound", &Thunk<&C::CheckSound>},
        {"RateBtn", &Thunk<&C::RateBtn>},           {"OpenMoreApps", &Thunk<&C::OpenMoreApps>},
        {"PromoGameBtn1", &Thunk<&C::PromoGameBtn1>}, {"PromoGameBtn2", &Thunk<&C::PromoGameBtn2>},
        {"FacebookLike", &Thunk<&C::FacebookLike>}, {"Leaderboards", &Thunk<&C::Leaderboards>},
        {"Achievements", &Thunk<&C::Achievements>}, {"ShareScore", &Thunk<&C::ShareScore>},
        {"SetGemsPos", &Thunk<&C::SetGemsPos>},
    };
    for (const auto& operation : operations)
        brannoc::AddMethod(k, {.name = operation.name, .thunk = operation.thunk});

    // The coroutines state IEnumerator as their return type; the operations above set none.
    BrannocType* enumerator = brannoc_class_get_type(brannoc::Core().IEnumerator);
    const struct
    {
        const char* name;
        BrannocObject* (*thunk)(BrannocObject*, void**);
    } coroutines[] = {
        {"MoveButtonsIn", &CoroutineThunk<&MoveButtonsIn>},
        {"MoveButtonsOut", &CoroutineThunk<&MoveButtonsOut>},
        {"MoveGameOverButtonsIn", &CoroutineThunk<&MoveGameOverButtonsIn>},
        {"MoveGameOverButtonsOut", &CoroutineThunk<&MoveGameOverButtonsOut>},
        {"WaitAndDestroyShop", &CoroutineThunk<&WaitAndDestroyShop>},
        {"PostScreenshot", &CoroutineThunk<&PostScreenshot>},
    };
    for (const auto& coroutine : coroutines)
        brannoc::AddMethod(k, {.name = coroutine.name, .thunk = coroutine.thunk, .returnType = enumerator});
}
}
