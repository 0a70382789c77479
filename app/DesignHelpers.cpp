/*
 * Creates plain Qt controls and sets them up before the caller gets the pointer. The parent passed
 * in owns the control and deletes it, so callers must not. Coordinates are pixels within that
 * parent, and no layout moves the control later. The two page helpers at the end work differently:
 * they install a layout on the page, which must not have one yet.
 */
#include "app/DesignHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace design {

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QPushButton* Button(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, parent);
    b->setGeometry(x, y, w, h);
    // In a dialog, Enter would otherwise press an auto-default button, even while the user is
    // typing in an edit box.
    b->setAutoDefault(false);
    return b;
}

QCheckBox* CheckBox(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* c = new QCheckBox(text, parent);
    c->setGeometry(x, y, w, h);
    return c;
}

QLineEdit* Edit(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* e = new QLineEdit(text, parent);
    e->setGeometry(x, y, w, h);
    return e;
}

QComboBox* ComboBox(QWidget* parent, const QStringList& items, bool editable, int x, int y, int w,
                    int h) {
    auto* c = new QComboBox(parent);
    c->setEditable(editable);
    // Enter in an editable box changes its text only: its items are the ones the tool
    // puts there (the IP box's history changes when a connect succeeds).
    c->setInsertPolicy(QComboBox::NoInsert);
    // Filling an empty box selects its first item, so index 0 is current before a caller can
    // connect to the change signal.
    c->addItems(items);
    c->setMaxVisibleItems(12);
    c->setGeometry(x, y, w, h);
    return c;
}

QGroupBox* GroupBox(QWidget* parent, const QString& caption, int x, int y, int w, int h) {
    auto* g = new QGroupBox(caption, parent);
    g->setGeometry(x, y, w, h);
    return g;
}

TRadioGroup* RadioGroup(QWidget* parent, const QString& caption, const QStringList& items,
                        int columns, int itemIndex, int x, int y, int w, int h) {
    auto* r = new TRadioGroup(caption, parent);
    r->SetItems(items);
    r->SetColumns(columns);
    // The index refers to the items, so they go in first.
    r->SetItemIndex(itemIndex);
    r->setGeometry(x, y, w, h);
    return r;
}

TLabeledEdit* LabeledEditAbove(QWidget* parent, const QString& caption, int x, int y, int w) {
    auto* e = new TLabeledEdit(caption, TLabeledEdit::LabelPosition::Above, parent);
    // The height covers the caption as well, so y is the top of the caption, not of the edit box.
    e->setGeometry(x, y, w, 38);
    return e;
}

QProgressBar* ProgressBar(QWidget* parent, int x, int y, int w, int h) {
    auto* p = new QProgressBar(parent);
    p->setRange(0, 100);
    p->setValue(0);
    p->setGeometry(x, y, w, h);
    return p;
}

QPlainTextEdit* ReadOnlyMemo(QWidget* parent, const QString& text) {
    auto* m = new QPlainTextEdit(text, parent);
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

void DockAtBottom(QWidget* page, QWidget* child) {
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    // The stretch takes all spare height and pushes the child down; controls placed by setGeometry
    // are not in the layout and stay put.
    box->addStretch(1);
    box->addWidget(child);
}

void Fill(QWidget* page, QWidget* child) {
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(4, 4, 4, 4);
    // Adding the child also makes the page its parent.
    box->addWidget(child);
}

}  // namespace design
