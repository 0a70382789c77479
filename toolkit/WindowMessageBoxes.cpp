// The window's form of the message-box seam: a modal QMessageBox.
#include <QMessageBox>

#include "platform/MessageBoxes.h"

MessageBoxService& WindowBoxes() {
    static WindowMessageBoxes boxes;
    return boxes;
}

// Every question the tool asks is whether to send something to a device or erase
// it (an image without its mark or of another model, Initialize): Enter, or a
// press meant for the window behind, must never say Yes. The declining button is
// the default, as NegativeAnswer names it.
MsgResult WindowMessageBoxes::Show(const MessageBoxRequest& r) {
    QMessageBox box;
    box.setWindowTitle(r.caption);
    box.setText(r.text);
    switch (r.icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (r.buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::No);
        break;
    }
    if (r.defaultButton) {
        switch (*r.defaultButton) {
        case MsgResult::Yes: box.setDefaultButton(QMessageBox::Yes); break;
        case MsgResult::No: box.setDefaultButton(QMessageBox::No); break;
        case MsgResult::Ok: box.setDefaultButton(QMessageBox::Ok); break;
        case MsgResult::Cancel: box.setDefaultButton(QMessageBox::Cancel); break;
        }
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    default: return r.buttons == MsgButtons::Ok ? MsgResult::Ok
                  : (r.buttons == MsgButtons::OkCancel ? MsgResult::Ok : MsgResult::Cancel);
    }
}
