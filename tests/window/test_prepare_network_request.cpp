// The network update's request as the shell prepares it must be what the window
// sends when no link is open to ask the device: the same image cut, information item,
// confirmation code and caption.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <arpa/inet.h>

#include <memory>
#include <ostream>

#include "app/TForm1.h"
#include "isp/NetworkTransfer.h"
#include "platform/Pause.h"
#include "sim/UdpUpdater.h"
#include "support/Images.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "support/Loopback.h"
#include "toolkit/TNMUDP.h"

namespace {
using Bytes = std::vector<uint8_t>;
}  // namespace

TEST(PrepareNetworkRequest, HoldsWhatTheWindowSendsWithNoLinkOpen) {
    EnsureQtApp();
    SetPauseScale(0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RecordingMessageBoxes boxes;
    boxes.answerYes = true;  // an image without a mark goes whole
    ScopedMessageBoxService scoped(&boxes);
    sim::UdpUpdater device;
    auto form = std::make_unique<TForm1>();
    form->IP->setEditText("127.0.0.1");
    form->UdpDevicePort = device.Start();
    form->NMUDP1->LocalPort = FreeLoopbackUdpPort();

    const Bytes item = {0x01, 0x03, 'Q', 'J', '4'};
    struct Case {
        const char* what;
        Bytes file;
        bool markPass;  // ask the device for its own item: nothing is connected to ask
        Bytes image;    // what goes to the device
        Bytes infoItem;
    };
    const Bytes code = Firmware(3000, 21);
    const Bytes marked = WithMark(code, item, 2500);
    // The tag-1 item is kept with the 3 bytes behind it: here the start of the ISP
    // area item.
    const Bytes kept = {0x01, 0x03, 'Q', 'J', '4', 0x05, 0x08, 0x00};
    const Case cases[] = {
        {"a marked image: its ISP area and its item", marked, false, Bytes(code.begin(), code.begin() + 2500), kept},
        // Without a mark the item of the image before stays, in the window as here.
        {"an image without a mark, after a marked one", Firmware(1500, 5), false, Firmware(1500, 5), kept},
        {"the mark pass with no link to ask the device", marked, true, Bytes(code.begin(), code.begin() + 2500),
         kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = WriteBytesFile(dir.filePath("fw.bin"), c.file);
        form->Edit1->setText(path);
        form->ISP_File_Mark_Pass->setVisible(c.markPass);
        form->ISP_File_Mark_Pass->setChecked(c.markPass);

        NetworkTransferRequest request;
        ASSERT_TRUE(form->PrepareNetworkRequest(&request));
        EXPECT_EQ(request.image, c.image);
        EXPECT_EQ(request.infoItem, c.infoItem);
        EXPECT_EQ(request.confirmationCode, ConfirmationCodeFrom(sim::kUdpDefaultConfirmationCode));
        EXPECT_EQ(request.caption, path);

        ASSERT_EQ(form->NetworkUpdate(), 0);
        EXPECT_TRUE(device.Completed());  // the end carried the same code
        EXPECT_EQ(device.Image(), request.image);
        EXPECT_EQ(device.InfoItem(), request.infoItem);
        EXPECT_EQ(boxes.Lines().last(), path + ": ROM Updata OK");
    }
    form.reset();
    SetPauseScale(1.0);
}
