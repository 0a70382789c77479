#pragma once
// How "Initialize Device" reaches a device: relayed by a RIZ / MTZ2000 controller or
// a network control unit, or straight to the device in the command form its family
// understands. The command is sub-command 0x63 with the data byte 0x63 in every form
// that carries one; the text-answering families are told "ini" on their serial line
// and answer "Initial Start".
#include <cstddef>
#include <cstdint>

#include "route/Route.h"

enum class InitializeForm {
    ControllerRelay,   // WideFrame command 2 to the controller, carrying a relay block
    NcuRelay,          // request 0x0401 to the unit, carrying a relay block
    Narrow,            // NarrowFrame command 1
    Wide,              // WideFrame command 1
    Text,              // CR, then "ini" on the serial line
    NotAvailable       // the family has no initialize command the tool can send
};

inline constexpr uint8_t kInitializeSub = 0x63;
inline constexpr uint8_t kInitializeData = 0x63;
// What a text-answering device says when it starts to initialize.
inline constexpr char kInitialStartText[] = "Initial Start";
// What la_Initial shows when Initialize was declined after an update.
inline constexpr char kInitializeDeclinedText[] = "Initialize declined";

// The form for the route, the model family (rgModelSelect, -1 for none) and, for
// the QJ reader family, the device type group (rgTypeSelect).
InitializeForm InitializeFormFor(route::Kind route, int model, int typeGroup);

// Whether "Initial Start" stands anywhere in what the device answered.
bool ContainsInitialStart(const uint8_t* bytes, size_t count);
