#pragma once
// The verdict that ends an update. The devices cannot read their flash back, but
// they can be asked who they are and what they run: after the update the device is
// asked again, about once a second, until it answers or the time is up, and what it
// says is compared with what it said before.
//
//   OK            it answers as the same device, with a version
//   UNCHANGED     it runs the same version as before (a reflash of the same version
//                 is legitimate: reported, no failure)
//   NO-ANSWER     it did not answer within the limit
//   WRONG-DEVICE  another device name or type answers at that address
//   MISMATCH      an expected version was given and the device runs another one
//   SKIPPED       it already ran the expected version: nothing was sent
//   OFF           verification was not asked for
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "ident/BusProbe.h"
#include "route/OperationHost.h"

enum class Verdict { Ok, Unchanged, NoAnswer, WrongDevice, Mismatch, Skipped, Off };

// "OK", "UNCHANGED", "NO-ANSWER", "WRONG-DEVICE", "MISMATCH", "SKIPPED", "OFF".
QString VerdictName(Verdict verdict);
// NO-ANSWER, WRONG-DEVICE and MISMATCH fail the update.
bool VerdictFails(Verdict verdict);

// Who a device said it is, as the window's DEVICE and F/W VER fields show it.
struct DeviceIdentity {
    QString device;
    QString version;
    uint8_t type = 0;
};

// Whether `version` is the expected one: the expected text as a prefix, so
// "V 1.05" matches "V 1.05 b01". An empty expectation matches nothing.
bool VersionMatches(const QString& version, const QString& expected);

// The verdict from what the device said before and after (nullopt: no answer).
Verdict JudgeUpdate(const DeviceIdentity& before, const std::optional<DeviceIdentity>& after,
                    const QString& expectedVersion);

// Asks `read` once, then again about once a second until it gives an answer or
// `timeoutMs` have passed since the first question (a stop ends it at once). The
// host's pauses keep the window live in between.
std::optional<DeviceIdentity> AwaitDevice(const std::function<std::optional<DeviceIdentity>()>& read,
                                          op::Host& host, int timeoutMs);

// One quiet Read Version of `id` over `asker`, with Read Version's requests: who
// answered (nullopt when nobody did, or when the answer named no version). No box
// is shown for silence: the wait decides.
std::optional<DeviceIdentity> AskIdentity(ident::VersionAsker& asker, const bus::ProbePlan& plan, uint32_t id);
