// DEVICE and F/W VER show the device they were read from, and no other. Once the
// Device ID, the port or the route changes (link mode, routing boxes, controller,
// converter, family), the next operation talks to another device: the fields are
// emptied so that a technician never reads one device's name beside another's ID.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/TForm1.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

// The route as the service record names it, the family, the converter, and the
// Device ID as a number ("03" and "3" are one device).
QString TForm1::ShownDeviceKeyNow() const {
    const QString text = Device_ID->text().trimmed();
    bool number = false;
    const qlonglong id = text.toLongLong(&number);
    return RouteKeyNow() + '/' + (TCPIP_Converter->isChecked() ? "converter" : "") + '/' +
           (number ? QString::number(id) : text);
}

void TForm1::ForgetShownDeviceIfMoved() {
    if (LabeledEdit1->Text().isEmpty() && LabeledEdit2->Text().isEmpty()) return;
    if (ShownDeviceKeyNow() == ShownDeviceKey) return;
    LabeledEdit1->SetText(QString());
    LabeledEdit2->SetText(QString());
}

void TForm1::ConnectShownDeviceFields() {
    // A field written now names the device the controls point at now.
    for (TLabeledEdit* field : {LabeledEdit1, LabeledEdit2})
        connect(field, &TLabeledEdit::Change, this, [this, field] {
            if (!field->Text().isEmpty()) ShownDeviceKey = ShownDeviceKeyNow();
        });
    auto moved = [this] { ForgetShownDeviceIfMoved(); };
    connect(Device_ID, &QLineEdit::textChanged, this, moved);
    connect(ComboBox2, &QComboBox::currentTextChanged, this, moved);
    connect(IP, &QComboBox::currentTextChanged, this, moved);
    connect(PORT, &TLabeledEdit::Change, this, moved);
    connect(RIZ_ID, &QComboBox::currentIndexChanged, this, moved);
    for (QCheckBox* box : {RIZ_CheckBox, MTZ2000_CheckBox, NCU_CheckBox, TCPIP_Converter})
        connect(box, &QCheckBox::toggled, this, moved);
    for (TRadioGroup* group : {RadioGroup1, rgTypeSelect, rgModelSelect})
        connect(group, &TRadioGroup::Click, this, moved);
}
