/*
 * Turns SDL's game controllers into a list of controller objects whose inputs are closures that
 * read the pad at the moment they are asked. GCController::controllers drives everything: it
 * starts SDL if needed, opens new pads, updates their state, drops detached ones, delivers pause
 * presses and returns the list. START presses arrive separately through an event watch, which
 * stores them until the next poll. Only that store is locked; the pad list and the flags are not,
 * so polls and CloseAll belong on one thread.
 */
#include "Platform/CoreMotion/GCController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "Platform/Foundation/SDLLibrary.h"

const char* const kGameControllerFrameworkPath = "/System/Library/Frameworks/GameController.framework";

namespace
{
struct GCPadState
{
    // Guards pausePresses alone, since SDL may call the event watch from a thread other than the
    // polling one.
    std::mutex mutex;
    std::vector<int> pausePresses; // joystick instances, in press order
    std::vector<std::shared_ptr<GCController>> pads;
    // Means a start was attempted, not that it worked; available holds the outcome. It is never
    // cleared, so a failed start is not retried.
    bool started = false;
    bool available = false;
    bool polling = false; // a pause handler asking for the list inside a poll gets it as it stands
};

GCPadState& GCPads()
{
    static GCPadState* state = new GCPadState();
    return *state;
}

// Sees every controller event SDL queues, whoever polls the queue afterwards.
int GCWatchEvents(void*, SDL_Event* event)
{
    // For controller button events, which is the joystick instance and not the device index, so it
    // can be matched with a pad's m_InstanceID later. SDL ignores the value an event watch
    // returns.
    if (event->type == SDL_CONTROLLERBUTTONDOWN && event->cbutton.button == SDL_CONTROLLER_BUTTON_START)
    {
        std::lock_guard<std::mutex> lock(GCPads().mutex);
        GCPads().pausePresses.push_back(event->cbutton.which);
    }
    return 1;
}

// Every pad SDL finds here is an event device under /dev/input, a device SDL_JOYSTICK_DEVICE names, or a virtual
// pad of an SDL already in the process. Without any of those SDL is not opened: there is nothing for it to find.
bool GCPadCanExist()
{
    struct stat info;
    if (stat("/dev/input", &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    const char* devices = std::getenv("SDL_JOYSTICK_DEVICE");
    // An empty SDL_JOYSTICK_DEVICE counts as unset.
    return (devices != nullptr && devices[0] != 0) || SDLLibrary::Loaded();
}

// Starts SDL's game-controller subsystem once a pad can exist (checked again on every poll until then, so a pad
// plugged in later is still found); null while there is none or when SDL cannot start it.
const SDLLibrary* GCStartPads()
{
    GCPadState& state = GCPads();
    if (!state.started && GCPadCanExist())
    {
        state.started = true;
        const SDLLibrary* sdl = SDLLibrary::Get();
        if (sdl != nullptr)
        {
            // SIGINT and SIGTERM belong to the application host.
            sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            // Lets pads report while the application has no focused window. The hints come before
            // InitSubSystem so that they are in force when the subsystem starts.
            sdl->SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
            // SDL returns 0 on success. The watch is added only then, and only once, as started
            // bars a second pass.
            state.available = sdl->InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
            if (state.available)
                sdl->AddEventWatch(GCWatchEvents, nullptr);
        }
    }
    return state.available ? SDLLibrary::Get() : nullptr;
}

// The framework is there unless SDL's game-controller subsystem could not start.
bool GCFrameworkAvailable()
{
    GCStartPads();
    // While no pad can exist nothing has been attempted, and the framework still counts as
    // present; the answer is false only after an attempt that failed.
    return !GCPads().started || GCPads().available;
}

class GCControllerClassObject : public NSClassObject
{
public:
    GCControllerClassObject() : NSClassObject("GCController") {}
    bool respondsToSelector(const std::string& selector) const override { return selector == "controllers"; }
};

// The constant exists for its initializer, which registers the framework and its class during
// static initialization. Registration passes a function, so SDL is not touched until availability
// is asked for.
const bool gGCFrameworkRegistered = [] {
    NSBundle::registerSystemFramework(kGameControllerFrameworkPath, &GCFrameworkAvailable);
    NSBundle::registerSystemClass(kGameControllerFrameworkPath, new GCControllerClassObject());
    return true;
}();

float GCStickValue(Sint16 raw)
{
    // Sint16 is lopsided: -32768 / 32767 is slightly below -1 and is clamped to -1, while 32767
    // gives exactly 1.
    return std::max(-1.0f, std::min(1.0f, static_cast<float>(raw) / 32767.0f));
}
}

GCControllerDirectionPad::GCControllerDirectionPad(std::function<float()> x, std::function<float()> y)
{
    m_X = std::make_shared<GCControllerAxisInput>(x);
    m_Y = std::make_shared<GCControllerAxisInput>(y);
    // Each direction is the positive half of one axis, so opposite directions are never both above
    // zero. With y at -0.6, down reads 0.6 and up 0; down then counts as pressed against the
    // default threshold of 0.5.
    m_Up = std::make_shared<GCControllerButtonInput>([y] { return std::max(0.0f, y()); });
    m_Down = std::make_shared<GCControllerButtonInput>([y] { return std::max(0.0f, -y()); });
    m_Left = std::make_shared<GCControllerButtonInput>([x] { return std::max(0.0f, -x()); });
    m_Right = std::make_shared<GCControllerButtonInput>([x] { return std::max(0.0f, x()); });
}

GCController::GCController(void* pad, int instanceID) : m_Pad(pad), m_InstanceID(instanceID)
{
    SDL_GameController* controller = static_cast<SDL_GameController*>(m_Pad);
    auto hasAxis = [controller](SDL_GameControllerAxis axis) {
        return SDLLibrary::Get()->GameControllerHasAxis(controller, axis) == SDL_TRUE;
    };
    // All six axes are required; a pad lacking even one trigger axis gets the standard profile
    // only, and extendedGamepad() returns null.
    const bool extended = hasAxis(SDL_CONTROLLER_AXIS_LEFTX) && hasAxis(SDL_CONTROLLER_AXIS_LEFTY) &&
                          hasAxis(SDL_CONTROLLER_AXIS_RIGHTX) && hasAxis(SDL_CONTROLLER_AXIS_RIGHTY) &&
                          hasAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) && hasAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    std::shared_ptr<GCExtendedGamepad> profile;
    std::shared_ptr<GCGamepad> gamepad;
    if (extended)
    {
        profile = std::make_shared<GCExtendedGamepad>();
        // Both pointers share one object, so the inputs filled in below through gamepad also
        // appear in the extended profile.
        gamepad = profile;
    }
    else
        gamepad = std::make_shared<GCGamepad>();

    // The closures hold a bare this, as does the profile's m_Controller: a shared pointer would
    // make a cycle and keep the pad open. Inputs must therefore not be read once the controller is
    // gone.
    auto button = [this](int id) {
        return std::make_shared<GCControllerButtonInput>([this, id] { return Button(id); });
    };
    gamepad->m_Controller = this;
    // Opposite buttons cancel out: right alone gives 1, left alone -1, and both together 0.
    gamepad->m_Dpad = std::make_shared<GCControllerDirectionPad>(
        [this] { return Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) - Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT); },
        [this] { return Button(SDL_CONTROLLER_BUTTON_DPAD_UP) - Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN); });
    gamepad->m_A = button(SDL_CONTROLLER_BUTTON_A);
    gamepad->m_B = button(SDL_CONTROLLER_BUTTON_B);
    gamepad->m_X = button(SDL_CONTROLLER_BUTTON_X);
    gamepad->m_Y = button(SDL_CONTROLLER_BUTTON_Y);
    gamepad->m_LeftShoulder = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    gamepad->m_RightShoulder = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    if (profile != nullptr)
    {
        // SDL's stick y grows downwards.
        profile->m_LeftStick = std::make_shared<GCControllerDirectionPad>(
            [this] { return Axis(SDL_CONTROLLER_AXIS_LEFTX); }, [this] { return -Axis(SDL_CONTROLLER_AXIS_LEFTY); });
        profile->m_RightStick = std::make_shared<GCControllerDirectionPad>(
            [this] { return Axis(SDL_CONTROLLER_AXIS_RIGHTX); }, [this] { return -Axis(SDL_CONTROLLER_AXIS_RIGHTY); });
        // Triggers use the lower threshold: a raw pull of 4000 is about 0.12 and counts as
        // pressed, 3000 is about 0.09 and does not.
        profile->m_LeftTrigger = std::make_shared<GCControllerButtonInput>(
            [this] { return std::max(0.0f, Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT)); }, kGCTriggerPressThreshold);
        profile->m_RightTrigger = std::make_shared<GCControllerButtonInput>(
            [this] { return std::max(0.0f, Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT)); }, kGCTriggerPressThreshold);
    }
    m_Gamepad = gamepad;
    m_Extended = profile;
}

GCController::~GCController()
{
    // Runs when the last owner lets go, so a pad dropped from the list stays open while someone
    // else still shares it.
    if (m_Pad != nullptr)
        SDLLibrary::Get()->GameControllerClose(static_cast<SDL_GameController*>(m_Pad));
}

float GCController::Axis(int axis) const
{
    return GCStickValue(SDLLibrary::Get()->GameControllerGetAxis(static_cast<SDL_GameController*>(m_Pad),
                                                  static_cast<SDL_GameControllerAxis>(axis)));
}

float GCController::Button(int button) const
{
    return SDLLibrary::Get()->GameControllerGetButton(static_cast<SDL_GameController*>(m_Pad),
                                       static_cast<SDL_GameControllerButton>(button)) != 0
               ? 1.0f
               : 0.0f;
}

std::shared_ptr<NSArray> GCController::controllers()
{
    GCPadState& state = GCPads();
    auto list = std::make_shared<NSArray>();
    const SDLLibrary* sdl = GCStartPads();
    if (sdl == nullptr)
        return list;
    // A nested call returns before the steps that open, drop or dispatch, so the pad list does not
    // change under the outer poll.
    if (state.polling)
    {
        for (const std::shared_ptr<GCController>& pad : state.pads)
            list->addObject(pad);
        return list;
    }

    // Pads that came are opened first, so that this poll's update already reads them.
    std::vector<std::shared_ptr<GCController>>& pads = state.pads;
    for (int index = 0; index < sdl->NumJoysticks(); ++index)
    {
        if (!sdl->IsGameController(index))
            continue;
        // Device indices shift as pads come and go, while the instance lasts as long as the
        // connection. A pad plugged in again gets a new instance, hence a new controller object
        // without the old pause handler.
        const int instance = sdl->JoystickGetDeviceInstanceID(index);
        const bool known = std::any_of(pads.begin(), pads.end(), [instance](const std::shared_ptr<GCController>& pad) {
            return pad->m_InstanceID == instance;
        });
        if (known)
            continue;
        // A pad that fails to open is not recorded, so the next poll tries it again.
        if (SDL_GameController* pad = sdl->GameControllerOpen(index))
            pads.push_back(std::shared_ptr<GCController>(new GCController(pad, instance)));
    }
    sdl->GameControllerUpdate();
    // Nobody else reads controller events from the queue; the watch has seen them.
    sdl->FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    // Comes after the update, which refreshes the attached state, and before the dispatch: a press
    // from a pad that has just gone finds no match and is discarded.
    pads.erase(std::remove_if(pads.begin(), pads.end(),
                              [sdl](const std::shared_ptr<GCController>& pad) {
                                  return !sdl->GameControllerGetAttached(static_cast<SDL_GameController*>(pad->m_Pad));
                              }),
               pads.end());

    std::vector<int> presses;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Taking the presses in one swap lets the handlers run without the lock. A press that
        // arrives meanwhile waits for the next poll.
        presses.swap(state.pausePresses);
    }
    state.polling = true;
    // The inner loop walks a copy of the pad list, because a handler may call CloseAll; the copy
    // also keeps the pads alive until the loop over them ends.
    for (int instance : presses)
        for (const std::shared_ptr<GCController>& pad : std::vector<std::shared_ptr<GCController>>(pads))
            if (pad->m_InstanceID == instance && pad->m_PausedHandler)
                pad->m_PausedHandler(pad.get());
    state.polling = false;

    for (const std::shared_ptr<GCController>& pad : pads)
        list->addObject(pad);
    return list;
}

void GCController::CloseAll()
{
    GCPadState& state = GCPads();
    // Drops only the list's own references. SDL and the event watch stay up, so the next poll
    // opens the attached pads again as new objects.
    state.pads.clear();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pausePresses.clear();
}
