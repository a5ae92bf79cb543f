#include "server/Gauge.h"

#include <QPainter>

#include <algorithm>

namespace plenx::server {

Gauge::Gauge(int progress, QWidget* parent)
    : QWidget(parent), progress_(std::clamp(progress, 0, 100)) {}

void Gauge::setProgress(int progress) {
    progress = std::clamp(progress, 0, 100);
    if (progress != progress_) {
        progress_ = progress;
        update();
    }
}

// The text reads in the bar's colour over the background and in the
// background's colour over the bar.
void Gauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    const QRect bar(0, 0, all.width() * progress_ / 100, all.height());
    const QString text = QString::number(progress_) + QLatin1Char('%');
    painter.fillRect(all, back_);
    painter.setPen(fore_);
    painter.drawText(all, Qt::AlignCenter, text);
    painter.setClipRect(bar);
    painter.fillRect(bar, fore_);
    painter.setPen(back_);
    painter.drawText(all, Qt::AlignCenter, text);
}

} // namespace plenx::server
