#include "Platform/CoreMotion/GCController.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <mutex>

const char* const kGameControllerFrameworkPath = "/System/Library/Frameworks/GameController.framework";

namespace
{
struct GCPadState
{
    std::mutex mutex;
    std::vector<int> pausePresses; // joystick instances, in press order
    std::vector<std::shared_ptr<GCController>> pads;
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
    if (event->type == SDL_CONTROLLERBUTTONDOWN && event->cbutton.button == SDL_CONTROLLER_BUTTON_START)
    {
        std::lock_guard<std::mutex> lock(GCPads().mutex);
        GCPads().pausePresses.push_back(event->cbutton.which);
    }
    return 1;
}

bool GCFrameworkAvailable()
{
    GCPadState& state = GCPads();
    if (!state.started)
    {
        state.started = true;
        // SIGINT and SIGTERM belong to the application host.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        state.available = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        if (state.available)
            SDL_AddEventWatch(GCWatchEvents, nullptr);
    }
    return state.available;
}

class GCControllerClassObject : public NSClassObject
{
public:
    GCControllerClassObject() : NSClassObject("GCController") {}
    bool respondsToSelector(const std::string& selector) const override { return selector == "controllers"; }
};

const bool gGCFrameworkRegistered = [] {
    NSBundle::registerSystemFramework(kGameControllerFrameworkPath, &GCFrameworkAvailable);
    NSBundle::registerSystemClass(kGameControllerFrameworkPath, new GCControllerClassObject());
    return true;
}();

float GCStickValue(Sint16 raw)
{
    return std::max(-1.0f, std::min(1.0f, static_cast<float>(raw) / 32767.0f));
}
}

GCControllerDirectionPad::GCControllerDirectionPad(std::function<float()> x, std::function<float()> y)
{
    m_X = std::make_shared<GCControllerAxisInput>(x);
    m_Y = std::make_shared<GCControllerAxisInput>(y);
    m_Up = std::make_shared<GCControllerButtonInput>([y] { return std::max(0.0f, y()); });
    m_Down = std::make_shared<GCControllerButtonInput>([y] { return std::max(0.0f, -y()); });
    m_Left = std::make_shared<GCControllerButtonInput>([x] { return std::max(0.0f, -x()); });
    m_Right = std::make_shared<GCControllerButtonInput>([x] { return std::max(0.0f, x()); });
}

GCController::GCController(void* pad, int instanceID) : m_Pad(pad), m_InstanceID(instanceID)
{
    SDL_GameController* controller = static_cast<SDL_GameController*>(m_Pad);
    const bool extended = SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_LEFTX) &&
                          SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_LEFTY) &&
                          SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX) &&
                          SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY) &&
                          SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT) &&
                          SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    std::shared_ptr<GCExtendedGamepad> profile;
    std::shared_ptr<GCGamepad> gamepad;
    if (extended)
    {
        profile = std::make_shared<GCExtendedGamepad>();
        gamepad = profile;
    }
    else
        gamepad = std::make_shared<GCGamepad>();

    auto button = [this](int id) {
        return std::make_shared<GCControllerButtonInput>([this, id] { return Button(id); });
    };
    gamepad->m_Controller = this;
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
    if (m_Pad != nullptr)
        SDL_GameControllerClose(static_cast<SDL_GameController*>(m_Pad));
}

float GCController::Axis(int axis) const
{
    return GCStickValue(SDL_GameControllerGetAxis(static_cast<SDL_GameController*>(m_Pad),
                                                  static_cast<SDL_GameControllerAxis>(axis)));
}

float GCController::Button(int button) const
{
    return SDL_GameControllerGetButton(static_cast<SDL_GameController*>(m_Pad),
                                       static_cast<SDL_GameControllerButton>(button)) != 0
               ? 1.0f
               : 0.0f;
}

std::shared_ptr<NSArray> GCController::controllers()
{
    GCPadState& state = GCPads();
    auto list = std::make_shared<NSArray>();
    if (!GCFrameworkAvailable())
        return list;
    if (state.polling)
    {
        for (const std::shared_ptr<GCController>& pad : state.pads)
            list->addObject(pad);
        return list;
    }

    // Pads that came are opened first, so that this poll's update already reads them.
    std::vector<std::shared_ptr<GCController>>& pads = state.pads;
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
    {
        if (!SDL_IsGameController(index))
            continue;
        const int instance = SDL_JoystickGetDeviceInstanceID(index);
        const bool known = std::any_of(pads.begin(), pads.end(), [instance](const std::shared_ptr<GCController>& pad) {
            return pad->m_InstanceID == instance;
        });
        if (known)
            continue;
        if (SDL_GameController* pad = SDL_GameControllerOpen(index))
            pads.push_back(std::shared_ptr<GCController>(new GCController(pad, instance)));
    }
    SDL_GameControllerUpdate();
    // Nobody else reads controller events from the queue; the watch has seen them.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    pads.erase(std::remove_if(pads.begin(), pads.end(),
                              [](const std::shared_ptr<GCController>& pad) {
                                  return !SDL_GameControllerGetAttached(static_cast<SDL_GameController*>(pad->m_Pad));
                              }),
               pads.end());

    std::vector<int> presses;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        presses.swap(state.pausePresses);
    }
    state.polling = true;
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
    state.pads.clear();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pausePresses.clear();
}
