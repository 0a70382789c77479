#pragma once
// A horizontal percentage gauge: a bar filled in proportion to Progress between
// MinValue and MaxValue, with the whole percentage ("42%") written across it.
#include <QColor>
#include <QWidget>

class TCGauge : public QWidget {
    Q_OBJECT
public:
    explicit TCGauge(QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return progress_; }
    // Whole percent, truncated; 0 when the range is empty.
    int PercentDone() const;

    void SetMinValue(int v);
    void SetMaxValue(int v);
    void SetProgress(int v);
    QColor ForeColor() const { return foreColor_; }
    void SetForeColor(const QColor& c);

    QSize sizeHint() const override { return {100, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    QColor foreColor_ = Qt::black;
};
