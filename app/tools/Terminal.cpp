// The HyperTerminal page: AT commands to a serial module over the open link, with
// raw writes and reads and no frames, and the module's answers in a memo.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstring>

#include "app/TForm1.h"
#include "link/ResultCodes.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TRadioGroup.h"
#include "tools/ReceiveDisplay.h"
#include "tools/TerminalHistory.h"
#include "tools/TerminalMessage.h"

namespace {
constexpr int kReadCommand = 0;
constexpr int kWriteCommand = 1;
constexpr int kHex = 1;
// The module needs a moment before it takes the next command.
constexpr int kAfterSendMs = 400;
}  // namespace

void TForm1::R_W_CommandClick() {
    const bool write = R_W_Command->ItemIndex() == kWriteCommand;
    ListBox1->setEnabled(!write);
    ListBox2->setEnabled(write);
    if (write) {
        Label24->setEnabled(true);
        ComboBox1->setEnabled(true);
    } else if (!OnlySendData->isChecked()) {
        Label24->setEnabled(false);
        ComboBox1->setEnabled(false);
    }
}

void TForm1::OnlySendDataClick() {
    if (OnlySendData->isChecked()) {
        Label24->setEnabled(true);
        ComboBox1->setEnabled(true);
    } else if (R_W_Command->ItemIndex() == kReadCommand) {
        Label24->setEnabled(false);
        ComboBox1->setEnabled(false);
    }
}

void TForm1::ComboBox1Change() {
    // The entry the box shows, -1 while its text matches none.
    Label25->setText(QString::number(ComboBox1->findText(ComboBox1->currentText(), Qt::MatchFixedString | Qt::MatchCaseSensitive)));
}

void TForm1::BB_ClearClick() { Memo4->clear(); }

void TForm1::SENDClick() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    if (!RequireOpenLine()) return;
    const bool onlyData = OnlySendData->isChecked();
    const bool write = R_W_Command->ItemIndex() == kWriteCommand;

    TerminalMessageParts parts;
    parts.withCommand = !onlyData;
    if (!onlyData) {
        QListWidget* list = write ? ListBox2 : ListBox1;
        const int row = list->currentRow();
        if (row < 0) {
            ShowMessage(QString("List index out of bounds (%1)").arg(row), QString::fromUtf8(kMainCaption),
                        MsgIcon::Error);
            return;
        }
        parts.command = list->item(row)->text().toLocal8Bit();
    }
    const QString dataText = ComboBox1->currentText();
    parts.withData = write || onlyData;
    parts.data = dataText.toLocal8Bit();
    parts.dataAsHex = ASCII_HEX->ItemIndex() == kHex;
    parts.endCode = EndCode->text().toLocal8Bit();

    if (onlyData && dataText.isEmpty()) {
        // Nothing to send on its own: say so rather than leave the user guessing.
        ShowMessage("No data to send !", "Error", MsgIcon::Warning);
        return;
    }
    const std::optional<std::vector<uint8_t>> message = BuildTerminalMessage(parts);
    if (!message) {
        ShowMessage(QString("The message is longer than %1 bytes and was not sent !").arg(kTerminalMessageCapacity),
                    "Error", MsgIcon::Error);
        return;
    }

    const int r = link.WriteRaw(message->data(), static_cast<uint32_t>(message->size()));
    if (r < 0) {
        ShowNumberedFailure(r, "Target not response ", MsgIcon::Error);
        return;
    }

    Pause(kAfterSendMs);
    if (!ComboBox1->isEnabled()) return;
    const int slot = TerminalHistorySlot(ComboBox1->count(), &TerminalHistoryPosition);
    if (slot < 0) {
        ComboBox1->addItem(dataText);
    } else {
        ComboBox1->setItemText(slot, dataText);
        ComboBox1->setEditText(dataText);
    }
}

int TForm1::ReadTerminalBytes(uint8_t* buffer, uint32_t capacity) {
    const int r = link.ReadRaw(buffer, capacity);
    // More waiting than one read takes: take the first part now and the rest on the
    // next ticks, so a long answer does not stall the display for good.
    if (r == rc::PortFailure && link.serialOpen) {
        const ssize_t n = link.serialHandle.Read(buffer, capacity);
        return n > 0 ? static_cast<int>(n) : r;
    }
    return r;
}

void TForm1::Timer4Timer() {
    // The bytes on the link belong to a running operation, not to the display.
    if (Operation.Running()) return;
    uint8_t received[kReceiveBufferSize];
    std::memset(received, 0xFF, sizeof received);
    const int r = ReadTerminalBytes(received, kReceiveReadCapacity);
    const size_t count = ShownByteCount(received, sizeof received);
    if (r < 0 || count == 0) return;

    const ReceiveView view = ASCII_HEX_Display->ItemIndex() == kHex ? ReceiveView::Hex : ReceiveView::Ascii;
    QString line = ReceivedLineText(received, count, view);
    if (CB_TimeRecord->isChecked()) line = WithTimeRecord(line, TerminalTimeOfDay());
    Memo4->appendPlainText(line);
    emit TerminalLineShown(line);
}
