#pragma once
// A one-line edit with its own caption, either above the edit or to its left.
// Showing, hiding and enabling the control applies to both parts.
#include <QWidget>

class QLabel;
class QLineEdit;

class TLabeledEdit : public QWidget {
    Q_OBJECT
public:
    enum class LabelPosition { Above, Left };
    TLabeledEdit(const QString& caption, LabelPosition position, QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    QString Caption() const;
    void SetReadOnly(bool readOnly);

    QLabel* EditLabel() const { return label_; }
    QLineEdit* Edit() const { return edit_; }

signals:
    // Every change of the text, from the user or from code.
    void Change();

private:
    QLabel* label_;
    QLineEdit* edit_;
};
