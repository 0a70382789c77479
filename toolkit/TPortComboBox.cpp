#include "toolkit/TPortComboBox.h"

#include <QAbstractItemView>
#include <QSignalBlocker>
#include <algorithm>

namespace {
// Room beside an item's text for the list's frame and scroll bar.
constexpr int kListMargin = 32;
}  // namespace

TPortComboBox::TPortComboBox(const QStringList& fixedNames, QWidget* parent)
    : QComboBox(parent), fixedCount_(static_cast<int>(fixedNames.size())) {
    // A device path may be typed; Enter changes the text only, the items stay the
    // fixed names and the ports present.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(12);
    addItems(fixedNames);
}

void TPortComboBox::RefreshPresentPorts() {
    const QString text = currentText();
    {
        // The items change under the user's choice; the choice itself does not.
        const QSignalBlocker quiet(this);
        while (count() > fixedCount_) removeItem(count() - 1);
        for (const SerialPortEntry& port : ListSerialPorts(roots_)) {
            // Mapped COM names are already among the fixed names (or typed as such).
            const QString name = QString::fromStdString(port.name);
            if (name.startsWith('/')) addItem(name);
        }
        // The box is narrow; its list is as wide as the longest by-id name.
        int widest = width();
        for (int i = 0; i < count(); ++i)
            widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)) + kListMargin);
        view()->setMinimumWidth(widest);
        const int i = findText(text);
        if (i >= 0) setCurrentIndex(i);
        if (isEditable()) setEditText(text);
    }
}

void TPortComboBox::showPopup() {
    RefreshPresentPorts();
    QComboBox::showPopup();
}
