#include "toolkit/TClickLabel.h"

#include <QMouseEvent>

// Qt delivers the second press of a double click as a double-click event, whose
// default handling calls mousePressEvent, so both clicks arrive here.
void TClickLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click) emit Click();
}
