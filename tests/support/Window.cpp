/*
 * Fills in the form's serial connection controls and connects, ready for a test's own steps.
 */
#include "support/Window.h"

#include <QComboBox>
#include <QString>
#include <gtest/gtest.h>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "toolkit/TRadioGroup.h"

void ConnectSerial(TForm1& form, const std::string& portPath, const char* baud) {
    form.RadioGroup1->SetItemIndex(kModeCom);
    if (baud) form.ComboBox4->setCurrentText(QString::fromLatin1(baud));
    // Set as typed text, so the path need not be in the list.
    form.ComboBox2->setEditText(QString::fromStdString(portPath));
    ASSERT_EQ(form.ConnectLink(), 1);
}
