// A horizontal bar gauge from 0 to 100 with its percentage as text; it
// redraws only when the shown percentage changes.
#pragma once

#include <QColor>
#include <QWidget>

namespace plenx::server {

class Gauge final : public QWidget {
    Q_OBJECT
public:
    Gauge(int progress, QWidget* parent);

    int progress() const { return progress_; }
    // Limited to 0 to 100.
    void setProgress(int progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_;
    QColor back_ = Qt::black;
    QColor fore_ = Qt::blue;
};

} // namespace plenx::server
