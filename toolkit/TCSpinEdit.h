#pragma once
// A spin edit with a minimum, a maximum and an increment. OnChange() follows
// every change of the value, from the user or from code.
//
// Like the component it stands in for, a maximum of 0 means "no upper limit",
// so a handler can see (and correct) any value the user types.
#include <QSpinBox>

class TCSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TCSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return minimum(); }
    int MaxValue() const { return maxValue_; }
    int Increment() const { return singleStep(); }
    int Value() const { return value(); }

    void SetMinValue(int v);
    void SetMaxValue(int v);   // 0: unlimited
    void SetIncrement(int v) { setSingleStep(v); }
    void SetValue(int v) { setValue(v); }

signals:
    void OnChange();

private:
    void ApplyRange();
    int maxValue_ = 0;
};
