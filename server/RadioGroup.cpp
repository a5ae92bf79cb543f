/*
 * Keeps a column of radio buttons and the index of the chosen one in step. Clicks arrive through
 * onItemClicked() and may emit selected; program changes go through setItemIndex() and stay
 * silent. Both finish by moving the tab stop.
 */
#include "server/RadioGroup.h"

#include <QFontMetrics>

namespace plenx::server {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
    for (const QString& text : items) {
        auto* button = new QRadioButton(text, this);
        const int index = static_cast<int>(items_.size());
        connect(button, &QRadioButton::clicked, this, [this, index] { onItemClicked(index); });
        items_.push_back(button);
    }
    updateTabStop();
}

void RadioGroup::onItemClicked(int index) {
    // Qt sends clicked even for the button already checked; comparing with index_ filters that
    // out.
    if (index == index_) {
        return;
    }
    index_ = index;
    updateTabStop();
    emit selected(index);
}

void RadioGroup::setItemIndex(int index) {
    if (index >= 0 && index < count()) {
        // setChecked() does not emit clicked, so onItemClicked() is not run.
        item(index)->setChecked(true);
        index_ = index;
    } else {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted
        // around the change.
        for (QRadioButton* button : items_) {
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
        index_ = -1;
    }
    updateTabStop();
}

void RadioGroup::updateTabStop() {
    const int stop = index_ >= 0 ? index_ : 0;
    for (int i = 0; i < count(); ++i) {
        item(i)->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// Items share the height below the caption evenly, as the classic radio group does.
void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    if (items_.empty()) {
        return;
    }
    const int textHeight = QFontMetrics(font()).height();
    const int usable = height() - textHeight - 5;
    const int rows = count();
    const int rowHeight = usable / rows;
    // Half of the rounding remainder goes above the first item. With text height 16, height 101
    // and 3 rows, usable is 80, each row 26 and top 18.
    const int top = textHeight + 1 + (usable % rows) / 2;
    for (int i = 0; i < rows; ++i) {
        item(i)->setGeometry(8, top + i * rowHeight, width() - 10, rowHeight);
    }
}

} // namespace plenx::server
