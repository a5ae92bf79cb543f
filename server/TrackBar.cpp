/*
 * Gathers Qt's movement notices into one signal. QSlider's own actions report the steps, and the
 * two release handlers add a last report when a movement ends. Each handler lets QSlider treat the
 * event first.
 */
#include "server/TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace plenx::server {

TrackBar::TrackBar(int minimum, int maximum, int position, int lineSize, int frequency,
                   QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
    // The range goes in before the value, which QSlider would otherwise clamp to its default
    // range.
    setRange(minimum, maximum);
    setValue(position);
    setSingleStep(lineSize);
    setTickInterval(frequency);
    setTickPosition(QSlider::TicksBelow);
    // Emitted once the action has set the position, before the value follows it.
    connect(this, &QSlider::actionTriggered, this, &TrackBar::changed);
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit changed();
    }
}

void TrackBar::keyReleaseEvent(QKeyEvent* event) {
    QSlider::keyReleaseEvent(event);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // A held key also sends repeated releases; just the real one ends the movement.
        if (!event->isAutoRepeat()) {
            emit changed();
        }
        break;
    default:
        break;
    }
}

} // namespace plenx::server
