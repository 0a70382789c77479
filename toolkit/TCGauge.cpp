/*
 * Paints a bar and its percentage from stored limits and progress. The setters store a value and
 * schedule a repaint with update(); paintEvent then asks PercentDone for the share to fill.
 * SetProgress clamps to the limits of that moment, so set the limits first.
 */
#include "toolkit/TCGauge.h"

#include <QPainter>
#include <algorithm>

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) {}

int TCGauge::PercentDone() const {
    // 64-bit arithmetic keeps the span and done * 100 from overflowing; progress 2 in 0..3 gives
    // 200 / 3 = 66.
    const long long span = static_cast<long long>(max_) - min_;
    if (span <= 0) return 0;
    const long long done = std::clamp<long long>(static_cast<long long>(progress_) - min_, 0, span);
    return static_cast<int>(done * 100 / span);
}

void TCGauge::SetMinValue(int v) {
    min_ = v;
    update();
}
void TCGauge::SetMaxValue(int v) {
    max_ = v;
    update();
}
void TCGauge::SetProgress(int v) {
    // std::clamp needs low <= high, so the limits are sorted first.
    progress_ = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
    update();
}
void TCGauge::SetForeColor(const QColor& c) {
    foreColor_ = c;
    update();
}

void TCGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.fillRect(rect(), palette().base());
    QRect bar = rect().adjusted(1, 1, -1, -1);
    bar.setWidth(bar.width() * PercentDone() / 100);
    p.fillRect(bar, foreColor_);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
    // The text is drawn twice, clipped: dark over the empty part, light over the bar.
    const QString text = QString::number(PercentDone()) + "%";
    p.setPen(palette().color(QPalette::Text));
    p.setClipRect(QRect(bar.right() + 1, 0, width(), height()));
    p.drawText(rect(), Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.setClipRect(bar);
    p.drawText(rect(), Qt::AlignCenter, text);
}
