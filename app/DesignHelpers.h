#pragma once
// Small builders for the window's design: each creates one control on its
// parent at a fixed place, as the window's design lays them out.
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class TLabeledEdit;
class TRadioGroup;

namespace design {

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w, int h = 21);
QPushButton* Button(QWidget* parent, const QString& text, int x, int y, int w, int h = 25);
QCheckBox* CheckBox(QWidget* parent, const QString& text, int x, int y, int w, int h = 21);
QLineEdit* Edit(QWidget* parent, const QString& text, int x, int y, int w, int h = 21);
QComboBox* ComboBox(QWidget* parent, const QStringList& items, bool editable, int x, int y, int w,
                    int h = 22);
QGroupBox* GroupBox(QWidget* parent, const QString& caption, int x, int y, int w, int h);
TRadioGroup* RadioGroup(QWidget* parent, const QString& caption, const QStringList& items,
                        int columns, int itemIndex, int x, int y, int w, int h);
TLabeledEdit* LabeledEditAbove(QWidget* parent, const QString& caption, int x, int y, int w);
QProgressBar* ProgressBar(QWidget* parent, int x, int y, int w, int h = 18);
QPlainTextEdit* ReadOnlyMemo(QWidget* parent, const QString& text);
// A page whose last child is docked at its bottom edge, the rest placed freely.
void DockAtBottom(QWidget* page, QWidget* child);
// A page filled by one child, with a small margin.
void Fill(QWidget* page, QWidget* child);

}  // namespace design
