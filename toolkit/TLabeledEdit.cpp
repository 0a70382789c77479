/*
 * Lays a label and a line edit out in one box; the text lives only in the edit, so the accessors
 * pass straight through to the child widgets.
 */
#include "toolkit/TLabeledEdit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

TLabeledEdit::TLabeledEdit(const QString& caption, LabelPosition position, QWidget* parent)
    : QWidget(parent), label_(new QLabel(caption, this)), edit_(new QLineEdit(this)) {
    QBoxLayout* box = position == LabelPosition::Above
                          ? static_cast<QBoxLayout*>(new QVBoxLayout(this))
                          : static_cast<QBoxLayout*>(new QHBoxLayout(this));
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(position == LabelPosition::Above ? 1 : 4);
    box->addWidget(label_);
    // The stretch of 1 gives the edit the spare room.
    box->addWidget(edit_, 1);
    label_->setBuddy(edit_);
    // textChanged, unlike textEdited, also fires for setText, so SetText emits Change too.
    connect(edit_, &QLineEdit::textChanged, this, [this] { emit Change(); });
}

QString TLabeledEdit::Text() const { return edit_->text(); }
void TLabeledEdit::SetText(const QString& text) { edit_->setText(text); }
QString TLabeledEdit::Caption() const { return label_->text(); }
void TLabeledEdit::SetReadOnly(bool readOnly) { edit_->setReadOnly(readOnly); }
