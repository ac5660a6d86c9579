/*
 * Keeps a fixed table of opened SDL gamepads in step with the pads SDL lists. A poll writes one
 * entry per listed pad, opens pads it has not seen, matches their gyro sensor to the request and
 * then closes slots whose pad was not listed. The rest and button queries read the handles that
 * polling opened, so a pad is unknown to them until a poll has given it a slot. The table has no
 * lock, so the calls belong on one thread.
 */
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSlots = 8;
constexpr int kButtons = 26;  // SDL gamepad buttons 0..25
constexpr int kAxes = 6;
constexpr int kRestThreshold = 7999;

// A slot is live exactly while pad is non-null. Static storage starts zeroed, so every slot begins
// free, and slot_of tests pad before it compares the id.
struct PadSlot {
    SDL_JoystickID id;
    SDL_Gamepad* pad;  // null = free
    int gyro_on;
};

PadSlot s_slots[kSlots];

PadSlot* slot_of(SDL_JoystickID id) {
    for (PadSlot& s : s_slots)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

// Returns false for a pad without a gyro or when SDL refuses. gyro_on then stays 0 and the next
// poll that wants the gyro tries again.
bool enable_gyro(SDL_Gamepad* pad) {
    return SDL_GamepadHasSensor(pad, SDL_SENSOR_GYRO) && SDL_SetGamepadSensorEnabled(pad, SDL_SENSOR_GYRO, true);
}

// Needs an open pad. The sensor goes off first because the handle is invalid after the close, and
// the reset makes the slot free again.
void close_slot(PadSlot& s) {
    if (s.gyro_on) SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, false);
    SDL_CloseGamepad(s.pad);
    s = PadSlot{};
}

}  // namespace

int launcher_input_poll(LauncherPadInfo* pads, int capacity, bool want_gyro) {
    if (!pads || capacity < 1) return 0;
    if (capacity > kSlots) capacity = kSlots;
    std::memset(pads, 0, sizeof(LauncherPadInfo) * size_t(capacity));

    int filled = 0, count = 0;
    if (SDL_JoystickID* ids = SDL_GetGamepads(&count)) {
        for (int i = 0; i < count && filled < capacity; ++i) {
            const SDL_JoystickID id = ids[i];
            LauncherPadInfo& e = pads[filled++];
            e.instance_id = id;
            const char* name = SDL_GetGamepadNameForID(id);
            std::snprintf(e.name, sizeof e.name, "%s", name && *name ? name : "Gamepad");
            SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), e.guid, int(sizeof e.guid));

            PadSlot* slot = slot_of(id);
            if (!slot) {
                for (PadSlot& s : s_slots) {
                    if (s.pad) continue;
                    // A pad SDL cannot open leaves the slot free; it is still listed.
                    if ((s.pad = SDL_OpenGamepad(id)) != nullptr) {
                        s.id = id;
                        s.gyro_on = want_gyro && enable_gyro(s.pad);
                        slot = &s;
                    }
                    // Ends the search at the first free slot even when the open failed, so a
                    // failing pad is tried once per poll.
                    break;
                }
                if (!slot) continue;
            } else if (want_gyro && !slot->gyro_on) {
                slot->gyro_on = enable_gyro(slot->pad);
            }
            if (want_gyro) {
                float xyz[3];
                if (slot->gyro_on && SDL_GetGamepadSensorData(slot->pad, SDL_SENSOR_GYRO, xyz, 3)) {
                    e.has_gyro = 1;
                    e.gyro = xyz[2];
                }
            } else if (slot->gyro_on) {
                SDL_SetGamepadSensorEnabled(slot->pad, SDL_SENSOR_GYRO, false);
                slot->gyro_on = 0;
            }
        }
        SDL_free(ids);
    }

    // Pads no longer listed (unplugged, or beyond the capacity) are closed.
    for (PadSlot& s : s_slots) {
        if (!s.pad) continue;
        bool listed = false;
        // Closing comes after opening, so with a full table a newly plugged pad gets the slot of
        // an unplugged one on the next poll. If SDL returns no list, filled is 0 and every slot
        // closes.
        for (int i = 0; i < filled && !listed; ++i) listed = pads[i].instance_id == s.id;
        if (!listed) close_slot(s);
    }
    return filled;
}

bool launcher_input_gamepad_at_rest(uint32_t instance_id) {
    const PadSlot* s = slot_of(instance_id);
    if (!s) return true;
    for (int b = 0; b < kButtons; ++b)
        if (SDL_GetGamepadButton(s->pad, SDL_GamepadButton(b))) return false;
    for (int a = 0; a < kAxes; ++a) {
        const int v = SDL_GetGamepadAxis(s->pad, SDL_GamepadAxis(a));
        if (v < -kRestThreshold || v > kRestThreshold) return false;
    }
    return true;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
    const PadSlot* s = slot_of(instance_id);
    if (!s) return 0;
    // Buttons 0 and 3 held give 1 + 8 = 9; the 26 buttons fit in the 32 bits.
    uint32_t mask = 0;
    for (int b = 0; b < kButtons; ++b)
        if (SDL_GetGamepadButton(s->pad, SDL_GamepadButton(b))) mask |= 1u << b;
    return mask;
}

void launcher_input_shutdown() {
    for (PadSlot& s : s_slots)
        if (s.pad) close_slot(s);
}
