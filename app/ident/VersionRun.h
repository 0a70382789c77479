#pragma once
// The working values of one Read Version run, shared by the request chains of the
// three routes and the code that shows their outcome.
#include <cstdint>

#include "app/TForm1.h"
#include "ident/ReadMode.h"
#include "ident/VersionAnswer.h"
#include "route/Route.h"

struct TForm1::VersionRun {
    route::Kind route = route::Kind::Direct;
    ident::ReadMode readMode = ident::ReadNarrow;
    int model = -1;               // rgModelSelect index at the start of the run
    uint8_t forUpdate = 0;
    uint32_t deviceAddress = 0;   // Device_ID as a number
    uint8_t build = 0xFF;         // from a build-number answer
    uint8_t loaderType = 0;       // type byte of the first (2) 0x04 answer
    int relayAttempts = 1;        // tries of each controller / unit request
    int narrowAttempts = 1;       // tries of each direct NarrowFrame request
    ident::AnswerBytes answer;    // the last answer that arrived
    // A text device's answer lands here; 0xFF marks what it did not fill.
    static constexpr uint32_t kTextAnswerSize = 50;
    uint8_t textAnswer[kTextAnswerSize] = {};
};
