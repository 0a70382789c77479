// Read Version end to end: the window against simulated devices over a
// pseudo-terminal, loopback TCP, a RIZ / MTZ2000 controller and a network control
// unit; what each route asks, what the window then shows, and its failures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "ident/DeviceCatalogue.h"
#include "ident/ReadMode.h"
#include "ident/VersionAnswer.h"
#include "ident/VersionFormat.h"
#include "sim/ControllerDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

// Readable texts in failure messages.
namespace {

using Support = sim::FrameDevice::Support;
using Bytes = std::vector<uint8_t>;

// These are the item indexes given to rgTypeSelect and, in the ReadMode table, the type group that
// helps decide how a device is read.
constexpr int kTypeTW = 0, kTypeS = 1, kTypeL = 2, kTypeMtz = 3;

// The requests a device received, one line each: "N0 65" is a NarrowFrame with
// command 0 and sub-command 0x65, "W1 29 01 04 00 00" a WideFrame with data.
std::vector<std::string> Requests(const sim::Simulator& s) {
    // Only received entries that were recognised as a frame count here. A text device's bytes
    // carry no request and are gathered by TextReceived instead.
    std::vector<std::string> lines;
    for (const sim::TranscriptEntry& e : s.Transcript()) {
        if (e.dir != sim::TranscriptEntry::Received || !e.request) continue;
        const sim::Request& r = *e.request;
        char head[16];
        std::snprintf(head, sizeof head, "%c%X %02X", r.kind == sim::FrameKind::Narrow ? 'N' : 'W', r.command, r.sub);
        // The space is added only together with data, so a request without data compares equal to
        // a plain "N0 65" with nothing trailing.
        lines.push_back(head + (r.data.empty() ? std::string() : " " + sim::HexBytes(r.data)));
    }
    return lines;
}

// Everything a text device received, in order.
std::string TextReceived(const sim::Simulator& s) {
    // The bytes are joined across entries, so a comparison does not depend on how the port split
    // them: "v\r" and "x" arriving apart still give "v\rx".
    std::string text;
    for (const sim::TranscriptEntry& e : s.Transcript())
        if (e.dir == sim::TranscriptEntry::Received && !e.request) text.append(e.bytes.begin(), e.bytes.end());
    return text;
}

// Waits until the text device has received at least `count` bytes.
bool WaitForText(const sim::Simulator& s, size_t count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The snapshot is taken before the text is checked. An entry that arrives between the two
        // is missing from the count below, so the wait asks for a number that has already been
        // reached and the loop looks again at once.
        const std::vector<sim::TranscriptEntry> t = s.Transcript();
        if (TextReceived(s).size() >= count) return true;
        if (deadline.hasExpired()) return false;
        const size_t received = static_cast<size_t>(std::count_if(
            t.begin(), t.end(), [](const sim::TranscriptEntry& e) { return e.dir == sim::TranscriptEntry::Received; }));
        // One entry more than the snapshot held is awaited. The lower bound of 1 ms covers a
        // deadline that runs out between the check above and this call, when the remaining time
        // would be 0.
        s.WaitForRequests(received + 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// The table tests start from this device and then change single fields. The name is what the 0x65
// device information carries, while the basic answer is shown under a name found from the type
// code: type 39 shows as "KS-350" although the name here is "QJ-R1000".
sim::FrameDevice Device(uint32_t address, uint8_t type, uint8_t major, uint8_t minor, uint8_t build,
                        std::string name = "QJ-R1000") {
    sim::FrameDevice d;
    d.address = address;
    d.typeCode = type;
    d.major = major;
    d.minor = minor;
    d.build = build;
    d.name = std::move(name);
    d.identityAnswers = true;
    return d;
}

// Each test gets a new window and its own simulator. Message boxes go to the recorder, so a
// failure text can be compared and no box waits for a person.
class ReadVersionTest : public testing::Test {
protected:
    void SetUp() override {
        // The application object has to exist before the first widget, so this comes ahead of the
        // window.
        EnsureQtApp();
        // Pauses run at a tenth of their length. The scale outlives the fixture, which is why
        // TearDown puts it back to 1.0 for the tests that follow.
        SetPauseScale(0.1);
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        // The window goes first, while the simulator it may still be connected to is alive.
        form.reset();
        SetPauseScale(1.0);
    }

    // The hidden Model page's choice: a type group and a family. The type group
    // hides the Firmware page's read controls, which that page's layout would show.
    void SelectFamily(int type, int model) {
        form->rgTypeSelect->SetItemIndex(type);
        form->rgModelSelect->SetItemIndex(model);
        // These calls have to follow the two selections, because choosing the type group would
        // hide the controls again.
        form->btnReadVersion->show();
        form->LabeledEdit1->show();
        form->LabeledEdit2->show();
    }
    // The caller must have chosen item 1 of RadioGroup1 before. The simulator picks the port, so
    // it has to be started before PORT is filled and the link opened. A failed assertion here ends
    // only this helper, not the test that called it.
    void ConnectTcp() {
        form->IP->setEditText("127.0.0.1");
        form->PORT->SetText(QString::number(sim.StartTcp()));
        ASSERT_EQ(form->ConnectLink(), 1);
    }
    void SetDevice(const sim::FrameDevice& d) {
        // The device is copied into the simulator, so later changes to the caller's object do not
        // reach it.
        sim.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
    }
    // The recorder keeps the boxes of earlier steps, so a test that loops over cases has to clear
    // it before each one for this check to speak of that case alone.
    void ExpectUsableAndQuiet() {
        EXPECT_TRUE(form->btnReadVersion->isEnabled());
        EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
    }

    sim::Simulator sim;
    // The recorder is declared before the scoped service that holds its address, so it is
    // destroyed after it.
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

}  // namespace

// ---- Plain parts -----------------------------------------------------------------

TEST(VersionFormat, HexadecimalFieldsAndTheDecimalMinorFamily) {
    // The fields are printed as hexadecimal digits, so 0x0A becomes "0a" and 0x12 becomes "12",
    // not 18.
    EXPECT_EQ(ident::VersionBuildText(1, 5, 0x0A), "V 1.05 b0a");
    EXPECT_EQ(ident::VersionText(0x12, 0x09), "V12.09");
    EXPECT_EQ(ident::VersionText(0xAB, 0xCD), "Vab.cd");
    EXPECT_EQ(ident::VersionDecimalMinorText(0x12, 9), "V12.09");
    // Only the minor number turns decimal in this form: minor 0x10 shows as 16, while major 0x12
    // still shows as 12.
    EXPECT_EQ(ident::VersionDecimalMinorText(0x12, 0x10), "V12.16");
    // The name has to match as a whole. "KS-350" is just the beginning of the replaced name and
    // stays as it is.
    EXPECT_EQ(ident::CustomerDeviceName("KS-350R-IC"), ident::kCustomerReaderName);
    EXPECT_EQ(ident::CustomerDeviceName("KS-350"), "KS-350");
}

TEST(ReadMode, FamiliesAndTheQJWiring) {
    using ident::ReadModeFor;
    // The inputs are the family, the type group, and then whether the read is for an update, goes
    // over the network and passes a converter. Family 39 is the one whose mode depends on them; 41
    // stays a text read even for an update, and no selection at all (-1, -1) falls back to
    // NarrowFrame.
    const struct { ident::ReadModeInputs in; ident::ReadMode mode; } cases[] = {
        {{39, kTypeTW, false, false, false}, ident::ReadText},
        {{39, kTypeTW, true, false, false}, ident::ReadNarrow},      // an update reads it framed
        {{39, kTypeS, false, true, false}, ident::ReadWide},         // on the network itself
        {{39, kTypeL, false, true, true}, ident::ReadNarrow},        // behind a converter
        {{39, kTypeS, false, false, false}, ident::ReadNarrow},      // serial
        {{39, kTypeMtz, false, true, false}, ident::ReadNarrow},     // any other group
        {{40, kTypeMtz, false, false, false}, ident::ReadWide},
        {{11, kTypeMtz, false, false, false}, ident::ReadLoader},
        {{21, kTypeS, false, false, false}, ident::ReadNarrow},      // a loader family read framed
        {{41, kTypeTW, true, false, false}, ident::ReadText},
        {{-1, -1, false, false, false}, ident::ReadNarrow},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadModeFor(c.in), c.mode) << c.in.model << "/" << c.in.typeGroup;
}

TEST(VersionAnswer, MissingBytesReadAsZeroAndLongNamesStayOutOfTheRecord) {
    // A 6-byte answer claiming a 5-byte name: the version positions lie beyond it.
    const uint8_t shortInfo[] = {0x00, 0x01, 0x05, 'K', 'S', '-'};
    // Only 3 of the 5 claimed name bytes are present, so the name ends with the answer, and the
    // version fields behind it read as 0 instead of whatever lies past the array.
    const ident::InformationAnswer info = ident::ReadInformationAnswer({shortInfo, sizeof shortInfo}, 2);
    EXPECT_EQ(info.name, "KS-");
    EXPECT_EQ(info.major, 0);
    EXPECT_EQ(info.build, 0);

    // The item is the tag, the length byte, the name and three version bytes, so a name of N bytes
    // takes N + 5. With N = 27 that is exactly the 32 allowed; the answer's first byte and its
    // last five zeros are not part of it.
    Bytes answer = {0x00, 0x01, 27};
    answer.insert(answer.end(), 27, 'A');
    answer.insert(answer.end(), 8, 0x00);
    EXPECT_EQ(ident::InformationItem({answer.data(), answer.size()}, 32)->size(), 32u);
    answer[2] = 28;
    // The name really grows with its length byte, so the refusal comes from 28 + 5 = 33 being over
    // the limit and not from an answer that is too short.
    answer.insert(answer.begin() + 3, 'A');
    EXPECT_FALSE(ident::InformationItem({answer.data(), answer.size()}, 32).has_value());

    // The empty line in front does not count as one of the two lines shown. "ABC" and "DEF" are
    // joined by a space, and the third line "G" and what follows it are dropped.
    const uint8_t text[] = {'\r', '\n', 'A', 'B', 'C', '\r', '\n', 'D', 'E', 'F', '\r', '\n', 'G', '\r', 0xFF, 'Z'};
    EXPECT_EQ(ident::TextAnswerLine(text, sizeof text), "ABC DEF");
}

// ---- Direct route, every read mode ---------------------------------------------

TEST_F(ReadVersionTest, DirectRoutesAskInTheirOrderAndShowTheAnswer) {
    struct Case {
        const char* name;
        int type, model;
        bool tcp, converter;
        uint8_t forUpdate;
        std::function<void(sim::FrameDevice&)> device;
        std::vector<std::string> requests;
        // This is the expected VersionReplyKind: 2 when the device information answered, 1 when
        // the build number came with the basic answer, 0 when there was only a basic answer.
        int kind;
        QString device_, version;
        int returned;
        int majorVersion;  // DeviceMajorVersion afterwards, -1: unchanged
    };
    // In the narrow chain a short or refused 0x65 leads to 0x78, and 0x64 follows whether or not
    // 0x78 was answered; its success only decides if the build "b0a" can be shown. Family 42
    // leaves 0x78 out. A loader family asks (2) 0x04 before 0x65 for the type byte it returns, and
    // asks it again when 0x65 gives no name and version.
    const Case cases[] = {
        {"QJ-R serial, device information", kTypeS, 39, false, false, 0,
         [](sim::FrameDevice& d) { d.name = "QJ-R1000"; d.major = 2; d.minor = 0x15; d.build = 0x0A; },
         {"N0 65"}, 2, "QJ-R1000", "V 2.15 b0a", 0, -1},
        {"the maker's reader under the customer's name", kTypeS, 39, false, false, 0,
         [](sim::FrameDevice& d) { d.name = "KS-350R-IC"; },
         {"N0 65"}, 2, "QJ-R1000", "V 1.05 b0a", 0, -1},
        {"short 0x65, then the build number and the basic answer", kTypeS, 39, false, false, 0,
         [](sim::FrameDevice& d) { d.information = Support::ShortAnswer; },
         {"N0 65", "N0 78", "N0 64"}, 1, "KS-350", "V 1.05 b0a", 0, -1},
        {"neither 0x65 nor 0x78", kTypeS, 39, false, false, 0,
         [](sim::FrameDevice& d) { d.information = Support::Refused; d.buildNumber = Support::ShortAnswer; },
         {"N0 65", "N0 78", "N0 64"}, 0, "KS-350", "V 1.05", 0, -1},
        {"family 42 skips to the basic answer, decimal minor", kTypeL, 42, false, false, 0,
         [](sim::FrameDevice& d) { d.typeCode = 45; d.major = 0x12; d.minor = 9; },
         {"N0 65", "N0 64"}, 0, "KL-150", "V12.09", 0, -1},
        {"time clocks of family 37 have their own names", kTypeTW, 37, false, false, 0,
         [](sim::FrameDevice& d) { d.typeCode = 12; d.information = Support::Refused; d.buildNumber = Support::Refused; },
         {"N0 65", "N0 78", "N0 64"}, 0, *ident::GeneralDeviceName(12, true), "V 1.05", 0, -1},
        {"T/W read for an update goes framed", kTypeTW, 39, false, false, 1,
         [](sim::FrameDevice&) {}, {"N0 65"}, 2, "QJ-R1000", "V 1.05 b0a", 0, -1},
        {"QJ-R behind a converter speaks NarrowFrame", kTypeS, 39, true, true, 0,
         [](sim::FrameDevice&) {}, {"N0 65"}, 2, "QJ-R1000", "V 1.05 b0a", 0, -1},
        {"QJ-A, device information", kTypeMtz, 40, true, false, 0,
         [](sim::FrameDevice& d) { d.name = "QJ-A200"; },
         {"W0 65 00"}, 2, "QJ-A200", "V 1.05 b0a", 0, -1},
        {"QJ-A without 0x65 is named from (1) 0x29", kTypeMtz, 40, false, false, 0,
         [](sim::FrameDevice& d) { d.information = Support::Refused; d.typeCode = 12; },
         {"W0 65 00", "W1 29 01 04 00 00"}, 0, "MTZ-2000", "V 1.05", 0, -1},
        {"loader family returns the first (2) 0x04 type byte", kTypeMtz, 11, false, false, 0,
         [](sim::FrameDevice& d) { d.typeCode = 0xD1; d.major = 3; d.name = "BWL-510"; },
         {"W2 04", "W0 65"}, 2, "BWL-510", "V 3.05 b0a", 0xD1, 3},
        {"loader family without 0x65", kTypeMtz, 11, false, false, 0,
         [](sim::FrameDevice& d) { d.typeCode = 0xB1; d.major = 4; d.information = Support::Refused; },
         {"W2 04", "W0 65", "W2 04"}, 0, "BWL-510/B", "V 4.05", 0xB1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case keeps the link, the family and the shown fields of one case
        // out of the next.
        form = std::make_unique<TForm1>();
        boxes.Clear();
        // The line of the case before is shut down and its requests are dropped, so the transcript
        // compared below holds this case alone.
        sim.Stop();
        sim.ClearTranscript();
        // The preset -1 is no version a device reports, so it shows whether the read stored one.
        // Only the loader cases expect it to change.
        form->DeviceMajorVersion = -1;
        // Address 3 has to match the Device_ID entered below. The case then overrides what it
        // needs, and the rest gives the common "V 1.05 b0a".
        sim::FrameDevice d = Device(3, 39, 1, 5, 0x0A);
        c.device(d);
        SetDevice(d);
        // The route is chosen before the family, because choosing TCP/IP applies a layout of its
        // own that would undo the family's.
        form->RadioGroup1->SetItemIndex(c.tcp ? 1 : 0);
        SelectFamily(c.type, c.model);
        form->Device_ID->setText("3");
        if (c.converter) form->TCPIP_Converter->setChecked(true);
        if (c.tcp) ConnectTcp();
        else ConnectSerial(*form, sim.StartPty());

        // The method is called directly and not through the button, because the test needs its
        // return value and passes the update flag.
        const uint8_t returned = form->ReadVersion(c.forUpdate);
        EXPECT_EQ(Requests(sim), c.requests);
        EXPECT_EQ(form->VersionReplyKind, c.kind);
        EXPECT_EQ(form->LabeledEdit1->Text(), c.device_);
        EXPECT_EQ(form->LabeledEdit2->Text(), c.version);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(form->DeviceMajorVersion, c.majorVersion);
        // Edit2 belongs to the text devices' answers; a framed read leaves it hidden.
        EXPECT_TRUE(form->Edit2->isHidden());
        ExpectUsableAndQuiet();
    }
}

TEST_F(ReadVersionTest, DeviceInformationIsKeptWhenTheMarkPassIsOnAndNamesOfAnyLengthShow) {
    // The length is what DeviceInfoLength should hold afterwards: 0 means the item was too long to
    // keep, and -1 that the read must not touch it.
    struct Case { std::string name; bool markPass; int length; };
    const Case cases[] = {
        {"QJ-R1", true, 10},                   // N = 5: bytes 1 to 10
        {std::string(27, 'R'), true, 32},      // the longest name the record takes
        {std::string(28, 'R'), true, 0},       // too long: no copy rather than a cut one
        {std::string(200, 'L'), true, 0},
        {"QJ-R1", false, -1},                  // the mark pass is off: nothing copied
    };
    // One link and one window serve all the cases, so the record still holds the item of the case
    // before when the next read starts.
    form->RadioGroup1->SetItemIndex(0);
    // The long names make answers of over 200 bytes; at 19200 baud a reader on a
    // busy machine has 33 ms, not 5.6 ms, before 64 bytes wait at the port.
    ConnectSerial(*form, sim.StartPty(), "19200");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        form->ISP_File_Mark_Pass->setVisible(c.markPass);
        form->ISP_File_Mark_Pass->setChecked(c.markPass);
        // 0xEE is none of the expected lengths, so a read that leaves the field alone can be told
        // from one that sets it to 0.
        form->DeviceInfoLength = 0xEE;
        SetDevice(Device(1, 39, 2, 0x15, 0x0A, c.name));
        form->ReadVersion(0);
        EXPECT_EQ(form->LabeledEdit1->Text(), QString::fromStdString(c.name));
        EXPECT_EQ(form->LabeledEdit2->Text(), "V 2.15 b0a");
        if (c.length < 0) {
            EXPECT_EQ(form->DeviceInfoLength, 0xEE);
            continue;
        }
        EXPECT_EQ(form->DeviceInfoLength, c.length);
        // The expected bytes come from an equal device's own answer, so the record is compared
        // with what was sent and not with a hand-written copy.
        const Bytes answer = Device(1, 39, 2, 0x15, 0x0A, c.name).DeviceInformation();
        if (c.length > 0) {
            // The record begins at byte 1 of the answer, its item tag. For "QJ-R1" that is bytes 1
            // to 10: tag, length, five name bytes and three version bytes.
            EXPECT_EQ(Bytes(form->DeviceInfoRecord, form->DeviceInfoRecord + c.length),
                      Bytes(answer.begin() + 1, answer.begin() + 1 + c.length));
        } else {
            // The 27-byte name before these cases filled all 32 bytes, so zeros here show that the
            // old item was cleared and not merely given length 0.
            EXPECT_EQ(Bytes(std::begin(form->DeviceInfoRecord), std::end(form->DeviceInfoRecord)), Bytes(32, 0));
        }
        ExpectUsableAndQuiet();
    }
}

// ---- Through a controller ---------------------------------------------------------

TEST_F(ReadVersionTest, ControllersRelayTheChainToTheDeviceBehindThem) {
    struct Case {
        const char* name;
        sim::ControllerKind kind;
        std::function<void(sim::FrameDevice&)> device;
        // These are the codes meant for the device behind the controller. The controller itself
        // sees each of them wrapped in a WideFrame of its own.
        std::vector<uint8_t> innerCodes;
        int replyKind;
        QString device_, version;
        uint8_t returned;  // the answer's first byte: the item tag, or the type
    };
    const std::string longName = "KS-350R-ENTRANCE-NORTH-2";  // 24 bytes, 20 shown
    // The chain behind a controller is the same as on the direct route, but ReadVersion returns
    // something else: 23 is the type given to the inner device below, and 0x01 is the tag of the
    // device information.
    const Case cases[] = {
        {"RIZ, device information", sim::ControllerKind::Riz, [&](sim::FrameDevice& d) { d.name = longName; },
         {0x65}, 2, QString::fromStdString(longName.substr(0, 20)), "V 1.05 b0a", 0x01},
        {"MTZ2000, build number", sim::ControllerKind::Mtz2000,
         [](sim::FrameDevice& d) { d.information = Support::Refused; },
         {0x65, 0x78, 0x64}, 1, "KS-240", "V 1.05 b0a", 23},
        {"RIZ, basic answer only", sim::ControllerKind::Riz,
         [](sim::FrameDevice& d) { d.information = Support::Refused; d.buildNumber = Support::Refused; },
         {0x65, 0x78, 0x64}, 0, "KS-240", "V 1.05", 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim.Stop();
        sim.ClearTranscript();
        sim::FrameDevice inner = Device(5, 23, 1, 5, 0x0A);
        // The case has to change the inner device before it is copied onto the controller's bus; a
        // later change would not reach the simulator.
        c.device(inner);
        sim::ControllerDevice controller;
        controller.kind = c.kind;
        controller.address = 3;
        controller.bus = {inner};
        SetDevice(controller.AsFrameDevice());

        const bool mtz = c.kind == sim::ControllerKind::Mtz2000;
        (mtz ? form->MTZ2000_CheckBox : form->RIZ_CheckBox)->setChecked(true);
        // Two addresses are in play: RIZ_ID selects the controller at 3, and Device_ID the device
        // at 5 behind it.
        form->RIZ_ID->setCurrentIndex(3);
        form->Device_ID->setText("5");
        ConnectSerial(*form, sim.StartPty());
        const uint8_t returned = form->ReadVersion(0);

        std::vector<std::string> expected;
        for (uint8_t code : c.innerCodes) {
            char line[40];
            // The data is the inner device's address in four bytes, lowest first, then the code.
            // Code 0x65 through a RIZ controller gives "W2 1A 05 00 00 00 65", and through an
            // MTZ2000 controller "W2 51 05 00 00 00 65".
            std::snprintf(line, sizeof line, "W2 %02X 05 00 00 00 %02X", mtz ? 0x51 : 0x1A, code);
            expected.push_back(line);
        }
        EXPECT_EQ(Requests(sim), expected);
        EXPECT_EQ(form->VersionReplyKind, c.replyKind);
        EXPECT_EQ(form->LabeledEdit1->Text(), c.device_);
        EXPECT_EQ(form->LabeledEdit2->Text(), c.version);
        EXPECT_EQ(returned, c.returned);
        ExpectUsableAndQuiet();
    }
}

// ---- Through a network control unit ----------------------------------------------

TEST_F(ReadVersionTest, NetworkControlUnitRelaysQueriesAndItsConnectionIsClosedAfterwards) {
    struct Case {
        const char* name;
        std::function<void(sim::FrameDevice&)> device;
        // Each query starts with the device number 6 from Device_ID and ends with the code asked.
        // The pair between them is B8 0B for 0x65 and 2C 01 for 0x78 and 0x64.
        std::vector<Bytes> queries;
        int replyKind;
        QString device_, version;
        uint8_t returned;
    };
    const Case cases[] = {
        {"device information", [](sim::FrameDevice& d) { d.name = "QJ-R1000"; },
         {{0x06, 0x00, 0xB8, 0x0B, 0x65}}, 2, "QJ-R1000", "V 1.05 b0a", 0x01},
        {"build number", [](sim::FrameDevice& d) { d.information = Support::Refused; },
         {{0x06, 0x00, 0xB8, 0x0B, 0x65}, {0x06, 0x00, 0x2C, 0x01, 0x78}, {0x06, 0x00, 0x2C, 0x01, 0x64}},
         1, "KS-330", "V 1.05 b0a", 35},
        {"basic answer only",
         [](sim::FrameDevice& d) { d.information = Support::Refused; d.buildNumber = Support::Refused; },
         {{0x06, 0x00, 0xB8, 0x0B, 0x65}, {0x06, 0x00, 0x2C, 0x01, 0x78}, {0x06, 0x00, 0x2C, 0x01, 0x64}},
         0, "KS-330", "V 1.05", 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::NcuUnit unit;
        sim::FrameDevice d = Device(6, 35, 1, 5, 0x0A);
        c.device(d);
        unit.AddDevice(d);
        // Port 0 lets the system pick a free one. The window has to be given that port before
        // ConnectLink.
        const uint16_t port = unit.Start(0);
        form->RadioGroup1->SetItemIndex(1);
        form->NCU_CheckBox->setChecked(true);
        form->IP->setEditText("127.0.0.1");
        form->ncu.port = port;
        form->Device_ID->setText("6");
        ASSERT_EQ(form->ConnectLink(), 1);

        const uint8_t returned = form->ReadVersion(0);
        // The unit also records messages such as the login; only relayed queries are compared
        // here, in the order they came.
        std::vector<Bytes> queries;
        for (const sim::NcuMessageEntry& m : unit.ReceivedMessages())
            if (m.code == sim::kNcuRelayQueryCode) queries.push_back(m.data);
        EXPECT_EQ(queries, c.queries);
        EXPECT_EQ(form->VersionReplyKind, c.replyKind);
        EXPECT_EQ(form->LabeledEdit1->Text(), c.device_);
        EXPECT_EQ(form->LabeledEdit2->Text(), c.version);
        EXPECT_EQ(returned, c.returned);
        EXPECT_FALSE(form->NcuConnectionOpen());
        // The window has already closed its end, but the unit notices that a little later, so it
        // is given up to 2000 ms to see the client gone.
        EXPECT_TRUE(unit.WaitForClient(false, 2000));
        ExpectUsableAndQuiet();
        // The unit is local to this loop, so the window is destroyed first and never outlives the
        // unit it was connected to.
        form.reset();
    }
}

// ---- Text-answering devices -------------------------------------------------------

TEST_F(ReadVersionTest, TextDevicesAnswerInLinesAndAreSentXAfterwards) {
    struct Case {
        const char* name;
        int model;
        std::string text;
        std::optional<QString> shown;  // Edit2, nullopt: stays empty and hidden
        bool leaves;                   // "x" sent afterwards
    };
    // A single line is shown with the separating space still behind it, while two lines fill both
    // halves and end without one. An answer that is too short, or 60 characters with no line end,
    // shows nothing, yet the device is still sent "x".
    const Case cases[] = {
        {"one line", 39, "KT-350 V2.10\r\n", QString("KT-350 V2.10 "), true},
        {"two lines, further lines dropped", 5, "KT-300\r\nV1.07 2024\r\nthird\r\n", QString("KT-300 V1.07 2024"), true},
        {"too short", 39, "V1.0\r\n", std::nullopt, true},
        {"more than the buffer", 39, std::string(60, 'T'), std::nullopt, true},
        {"family 22 leaves by itself", 22, "KT-350 V2.10\r\n", QString("KT-350 V2.10 "), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim.Stop();
        sim.ClearTranscript();
        sim::TextDevice text;
        text.versionText = c.text;
        sim.SetTextDevice(text);
        SelectFamily(kTypeTW, c.model);
        ConnectSerial(*form, sim.StartPty());
        EXPECT_EQ(form->ReadVersion(0), 0);

        EXPECT_EQ(form->Edit2->isHidden(), !c.shown.has_value());
        EXPECT_EQ(form->Edit2->text(), c.shown.value_or(QString()));
        EXPECT_EQ(form->LabeledEdit1->Text(), "");
        EXPECT_EQ(form->LabeledEdit2->Text(), "");
        // A marker behind everything the window sent shows what came before it.
        const uint8_t marker = 'm';
        // Bytes keep their order on the line, so once the marker has arrived, everything sent
        // before it has too. That is how the missing "x" of family 22 is shown without waiting for
        // a time to pass.
        ASSERT_EQ(form->link.SendRaw(1, &marker), 0);
        const std::string expected = c.leaves ? "v\rxm" : "v\rm";
        EXPECT_TRUE(WaitForText(sim, expected.size(), 3000));
        EXPECT_EQ(TextReceived(sim), expected);
        ExpectUsableAndQuiet();
    }
}

TEST_F(ReadVersionTest, TextAnswerAtRealPausesShowsAfterAboutOneSecond) {
    // This undoes the fixture's shortened pauses, as the duration itself is tested; TearDown sets
    // the same value again.
    SetPauseScale(1.0);
    sim::TextDevice text;
    text.versionText = sim::TextDevice::Lines({"KT-350 V2.10", "2024-03-01"});
    sim.SetTextDevice(text);
    SelectFamily(kTypeTW, 39);
    ConnectSerial(*form, sim.StartPty());
    QElapsedTimer t;
    t.start();
    // The click returns only when the whole read is over, so the elapsed time covers the pause as
    // well as the answer.
    form->btnReadVersion->click();
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(form->Edit2->text(), "KT-350 V2.10 2024-03-01");
    EXPECT_FALSE(form->Edit2->isHidden());
    EXPECT_EQ(form->Timer2Expired, 1);
    ExpectUsableAndQuiet();
}

// ---- Failures ------------------------------------------------------------------------

TEST_F(ReadVersionTest, RefusalsBeforeAnythingIsSent) {
    // Not connected: nothing is disabled.
    EXPECT_EQ(form->ReadVersion(0), 0);
    // The link is checked before the device number, so this is the one message although nothing
    // else has been set up.
    EXPECT_EQ(boxes.Lines(), QStringList{"Error: Not connect !!!"});
    EXPECT_TRUE(form->btnReadVersion->isEnabled());

    SetDevice(Device(1, 39, 1, 0, 0));
    ConnectSerial(*form, sim.StartPty());
    const struct { QString id; QString line; } cases[] = {
        {"", "ERROR: NO Device ID"},
        {"12a", QString(kMainCaption) + ": '12a' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        form->Device_ID->setText(c.id);
        boxes.Clear();
        // The old text must go even when the read is refused, so that it cannot be taken for the
        // answer of the device now entered.
        form->LabeledEdit1->SetText("old");
        EXPECT_EQ(form->ReadVersion(0), 0);
        EXPECT_EQ(boxes.Lines(), QStringList{c.line});
        EXPECT_TRUE(form->btnReadVersion->isEnabled());
        EXPECT_EQ(form->LabeledEdit1->Text(), "");
        EXPECT_TRUE(Requests(sim).empty());
    }
}

TEST_F(ReadVersionTest, SilentDeviceShowsTheTimeOutAndClearsTheFields) {
    SetDevice(Device(1, 39, 1, 0, 0));
    ConnectSerial(*form, sim.StartPty());
    form->Device_ID->setText("2");  // nobody answers at 2
    form->LabeledEdit1->SetText("old");
    form->LabeledEdit2->SetText("old");
    EXPECT_EQ(form->ReadVersion(0), 0);
    // The simulator records requests it does not answer. Silence does not stop the chain: all
    // three codes are tried, and a single box then reports the failure.
    EXPECT_EQ(Requests(sim), (std::vector<std::string>{"N0 65", "N0 78", "N0 64"}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Target not response ");
    EXPECT_EQ(boxes.shown[0].caption, "ERROR No. -10");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(form->Edit5->text(), "-10");
    EXPECT_EQ(form->edError->text(), "ERROR No. -10");
    EXPECT_EQ(form->LabeledEdit1->Text(), "");
    EXPECT_EQ(form->LabeledEdit2->Text(), "");
    EXPECT_TRUE(form->btnReadVersion->isEnabled());
}

TEST_F(ReadVersionTest, QJReaderOverTcpWithoutConverterAsksWideAndTimesOutTwice) {
    // The reader behind a converter that is not ticked only speaks NarrowFrame.
    sim::FrameDevice d = Device(1, 39, 1, 0, 0);
    // The family and the route make the window ask in WideFrames, which this device ignores. The
    // window does not fall back to NarrowFrame on its own.
    d.answersWide = false;
    SetDevice(d);
    form->RadioGroup1->SetItemIndex(1);
    ConnectTcp();
    // The WideFrame exchanges keep the window live: the button is disabled meanwhile.
    std::optional<bool> enabledDuringRun;
    // The timer can fire only because the exchange handles events inside click(). The optional
    // stays empty if it never fired, which is different from having found the button disabled.
    QTimer::singleShot(300, form.get(), [&] { enabledDuringRun = form->btnReadVersion->isEnabled(); });
    QElapsedTimer t;
    t.start();
    form->btnReadVersion->click();
    // Two requests go unanswered, each for about a second. The lower bound holds although the
    // fixture scales pauses to a tenth, so these time-outs are not shortened by it.
    EXPECT_GE(t.elapsed(), 2000);
    EXPECT_LT(t.elapsed(), 3500);
    EXPECT_EQ(Requests(sim), (std::vector<std::string>{"W0 65 00", "W1 29 01 04 00 00"}));
    EXPECT_EQ(boxes.Lines(), QStringList{"ERROR No. -10: Target not response "});
    ASSERT_TRUE(enabledDuringRun.has_value());
    EXPECT_FALSE(*enabledDuringRun);
    EXPECT_TRUE(form->btnReadVersion->isEnabled());
    EXPECT_EQ(form->LastReadVersionType, 0);
}

// ---- The hidden variants -------------------------------------------------------------

TEST_F(ReadVersionTest, SingleRequestVariantAsksOnceByFamily) {
    SetDevice(Device(1, 12, 1, 5, 0));
    // With no family selected this variant stops before it looks at the link: nothing is connected
    // yet, but the message is about the model.
    form->rgModelSelect->SetItemIndex(-1);
    form->btnReadVersion1Click();
    EXPECT_EQ(boxes.Lines(), QStringList{"ERROR: Select the Model first !"});

    // The same device of type 12 is named "MTZ-2000" from the (1) 0x29 answer and "KS-210" from
    // the basic one. Family 10 sends nothing, shows no box and leaves the name empty.
    const struct { int model; std::vector<std::string> requests; QString device_; } cases[] = {
        {8, {"W1 29 01 04 00 00"}, "MTZ-2000"},
        {10, {}, ""},  // read through the loader instead
        {42, {"N0 64"}, "KS-210"},
    };
    ConnectSerial(*form, sim.StartPty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        boxes.Clear();
        sim.ClearTranscript();
        form->rgModelSelect->SetItemIndex(c.model);
        form->btnReadVersion1Click();
        EXPECT_EQ(Requests(sim), c.requests);
        EXPECT_EQ(form->LabeledEdit1->Text(), c.device_);
        EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
        EXPECT_TRUE(form->btnReadVersion1->isEnabled());
    }
}

TEST_F(ReadVersionTest, ConnectAndReadVariantTriesAFailedRequestAgain) {
    SetDevice(Device(1, 39, 1, 5, 0x0A));
    sim::Fault silent;
    // The fault has to be set before the handler runs, as it is the very first request that goes
    // unanswered.
    silent.kind = sim::Fault::NoAnswer;  // the first request only
    sim.SetFault(silent);
    // Only the port name is entered, without ConnectSerial, because this handler opens the link
    // itself.
    form->ComboBox2->setEditText(QString::fromStdString(sim.StartPty()));
    form->Edit7->setText("old");
    form->btnReadVersion_new->click();
    EXPECT_TRUE(form->link.serialOpen);
    // The retry repeats 0x65 and does not move on to 0x78, so the name and the build still come
    // from the device information.
    EXPECT_EQ(Requests(sim), (std::vector<std::string>{"N0 65", "N0 65"}));
    EXPECT_EQ(form->LabeledEdit1->Text(), "QJ-R1000");
    EXPECT_EQ(form->Edit7->text(), "");
    ExpectUsableAndQuiet();
}
