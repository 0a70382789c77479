#pragma once
// A captioned group of radio buttons with one selection, laid out in columns
// (items run down the first column, then the next).
//
// Click() is emitted exactly when the selection changes, by a user click or by
// SetItemIndex from code; setting the index it already has emits nothing. The
// window builds its design before it connects handlers, so design-time
// selections run no handler.
#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(const QString& caption, QWidget* parent = nullptr);

    // Replaces every item; the selection is cleared without a Click.
    void SetItems(const QStringList& items);
    QStringList Items() const;
    int Count() const { return static_cast<int>(buttons_.size()); }

    int Columns() const { return columns_; }
    void SetColumns(int columns);

    // -1 when nothing is selected.
    int ItemIndex() const;
    // Selects item `index` (-1 clears). Out-of-range values are clamped to -1
    // and the last item, as the toolkit this replaces did.
    void SetItemIndex(int index);

    void SetItemEnabled(int index, bool enabled);
    bool ItemEnabled(int index) const;

    // The button of one item, e.g. for simulating a user's click.
    QRadioButton* Button(int index) const;

signals:
    void Click();

private:
    void Relayout();
    void OnButtonToggled(int id, bool checked);

    QButtonGroup* group_;
    QGridLayout* grid_;
    std::vector<QRadioButton*> buttons_;
    int columns_ = 1;
    bool rebuilding_ = false;
};
