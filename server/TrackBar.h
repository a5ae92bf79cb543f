// A horizontal slider that reports every movement notification: each action
// (arrow and page keys, clicks, every step of a drag), and the end of each
// movement, whether or not the position changed.
#pragma once

#include <QSlider>

namespace plenx::server {

class TrackBar final : public QSlider {
    Q_OBJECT
public:
    TrackBar(int minimum, int maximum, int position, int lineSize, int frequency, QWidget* parent);

    int position() const { return sliderPosition(); }

signals:
    void changed();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

} // namespace plenx::server
