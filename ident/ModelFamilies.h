#pragma once
// What the tool knows about each model family of the maker's products (the index
// 0..42 of rgModelSelect), in one table: its name, the device type groups that
// offer it, how a device of the family is spoken to for each operation, and its
// peculiarities. Every rule that depends on the family asks this table instead of
// comparing family numbers of its own.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <vector>

namespace families {

inline constexpr int kCount = 43;
// The two families of this build's customer series, which its layouts select.
inline constexpr int kQJR = 39;  // "QJ-Rxxxx" readers
inline constexpr int kQJA = 40;  // "QJ-Axxxx" controllers

// The device type groups of rgTypeSelect, in item order.
enum TypeGroup : int { kTypeTW = 0, kTypeS = 1, kTypeL = 2, kTypeMtzBwl = 3, kTypeOthers = 4 };
inline constexpr int kTypeGroupCount = 5;
constexpr uint8_t GroupBit(TypeGroup g) { return static_cast<uint8_t>(1u << g); }

// How a device of the family is addressed for one operation when the command goes
// straight to it (no controller or network control unit in between).
enum class Form : uint8_t {
    None,      // the operation sends nothing to this family
    Narrow,    // NarrowFrame commands
    Wide,      // WideFrame commands
    Text,      // text commands on the serial line (text-answering terminals)
    Loader,    // through the boot loader's frames
    ByWiring,  // as the device type group it is wired as (the QJ readers)
};

// How the command upload goes straight to the device: the frame of its steps and
// what its start is.
enum class UploadForm : uint8_t {
    Narrow,          // NarrowFrame commands
    Wide,            // WideFrame commands
    LoaderPrepared,  // the device's loader has prepared it: no start, WideFrame otherwise
    RawPairStart,    // a raw two-byte start, NarrowFrame otherwise
    RawFrameStart,   // a raw twelve-byte start frame, NarrowFrame otherwise
};

// The largest image a family takes.
enum class ImageLimit : uint8_t { K68, K256, K512, K1024 };

struct Family {
    int index = -1;
    const char* name = "";
    uint8_t typeGroups = 0;  // GroupBit of each type group that offers the family

    Form versionRead = Form::Narrow;     // Read Version
    Form singleRequest = Form::Narrow;   // the hidden single-request Read Version
    Form initialize = Form::Narrow;      // Initialize Device
    UploadForm upload = UploadForm::Narrow;  // the command upload

    // Updated by sending a device-side loader first, then the image through the
    // boot loader (the loader-based update).
    bool loader = false;
    // The loader wants the image's firmware code with IspEnter.
    bool firmwareCode = false;
    // Its loader-side image ends at a run of 512 KiB of 0xFF (the loader families
    // except the one board that is cut like the others).
    bool longEndMark = false;
    // Device type codes the loader-based update accepts without asking; empty for
    // a family whose type is not checked.
    std::span<const uint8_t> typeCodes = {};
    ImageLimit loadLimit = ImageLimit::K68;        // loading the image for the command upload
    ImageLimit loaderFileLimit = ImageLimit::K256; // the dispatcher's check of a loader family's file
    // On the network (not behind a converter) its own updater takes the image over UDP.
    bool networkUpdate = false;
    // Behind a serial-to-TCP converter it may sit on a controller's bus or behind a
    // unit: the routing boxes are offered.
    bool routesBehindConverter = false;

    // Command upload: its blocks are 512 bytes only when it is on WiFi.
    bool largeBlocksOverWifi = false;
    // Command upload: files the image under its name (named size, block and end steps,
    // 512-byte blocks).
    bool namedUpload = false;
    // Command upload: the firmware drops its application on the start command without
    // answering reliably, so the start step's result is not judged.
    bool startResultIgnored = false;
    // Restarts after the upload's start command, after its blocks and on the
    // initialize command: the serial link is dropped and opened again.
    bool restartsOnCommand = false;
    // Older firmware of the family takes the size step only as this family does; -1
    // for none.
    int sizeFallback = -1;

    // Read Version: the basic answer's minor number is decimal, not hexadecimal.
    bool decimalMinor = false;
    // Read Version, text terminals: the answer takes longer to come.
    bool slowTextAnswer = false;
    // Read Version, text terminals: the device leaves its version display by itself
    // (the others are sent "x" to leave it).
    bool closesVersionDisplay = false;
    // Its time clocks report four of the readers' type codes under names of their own.
    bool timeClockNames = false;
    // System parameters: the family has no standby light.
    bool noStandbyLight = false;
};

// The entry of family `model`; for no family (-1) or a number outside 0..42, the
// entry of "no family selected": every operation's default, nothing special.
const Family& Of(int model);

// The product name of family `index` (0..42); empty for any other number.
QString FamilyName(int index);
// The items of rgModelSelect: "  0. name" .. "42. name".
QStringList FamilyItems();
// The captions of rgTypeSelect: "T/W", "S", "L", "MTZ/BWL", "Others".
QStringList TypeGroupCaptions();
// The families a type group offers, in table order; empty for no group.
std::vector<int> TypeGroupFamilies(int typeGroup);

}  // namespace families
