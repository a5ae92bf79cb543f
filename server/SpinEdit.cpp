/*
 * An integer box made of a line edit and two arrow buttons. The text itself is the value: arrows
 * and keys go through setValue, typing goes through the validator, and both end in textChanged,
 * which updates shown_ and emits changed(). The validator judges an edit against shown_, so shown_
 * must hold the current text before the next edit.
 */
#include "server/SpinEdit.h"

#include "protocol/NumberText.h"

#include <QKeyEvent>
#include <QValidator>

#include <algorithm>
#include <exception>

namespace plenx::server {

namespace {

// Typing gives one digit at most; a longer text set by the arrows (shown
// before it is set, so that it counts as valid) can only lose characters.
class OneTypedDigit final : public QValidator {
public:
    // Keeps a reference to the caller's string, not a copy, so each check sees its latest content.
    OneTypedDigit(const QString& shown, QObject* parent) : QValidator(parent), shown_(shown) {}
    State validate(QString& input, int&) const override {
        const bool oneDigit = input.size() == 1 && input.front() >= u'0' && input.front() <= u'9';
        // Refused text is Invalid, not Intermediate, so the line edit drops the keystroke at once.
        return input.isEmpty() || oneDigit || input == shown_ || isDeletion(input) ? Acceptable
                                                                                   : Invalid;
    }

private:
    // True when input is the shown text with one run of characters taken out.
    bool isDeletion(const QString& input) const {
        if (input.size() >= shown_.size()) {
            return false;
        }
        // Skips the common start; the rest must then be the end of the shown text. From "100", the
        // input "00" shares nothing at the start but is its end, so it passes; "12" does not.
        qsizetype same = 0;
        while (same < input.size() && input[same] == shown_[same]) {
            ++same;
        }
        return shown_.endsWith(QStringView(input).mid(same));
    }

    const QString& shown_;
};

QToolButton* arrowButton(Qt::ArrowType arrow, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // Clicking an arrow leaves the focus in the edit, so it does not trigger the correction made
    // on focus loss.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

SpinEdit::SpinEdit(int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), edit_(new QLineEdit(this)),
      up_(arrowButton(Qt::UpArrow, this)), down_(arrowButton(Qt::DownArrow, this)) {
    edit_->setValidator(new OneTypedDigit(shown_, this));
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    // Set before textChanged is connected, so the starting value does not emit changed().
    setValue(value);
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        shown_ = text;
        emit changed();
    });
    connect(up_, &QToolButton::clicked, this, &SpinEdit::upClick);
    connect(down_, &QToolButton::clicked, this, &SpinEdit::downClick);
}

// Text that cannot be read, such as an empty edit, counts as the minimum. The result is not
// limited: a typed "0" reads as 0 until the focus leaves.
int SpinEdit::value() const {
    try {
        return parseNumber(edit_->text().toStdString());
    } catch (const std::exception&) {
        return minimum_;
    }
}

int SpinEdit::limited(int value) const {
    return std::clamp(value, minimum_, maximum_);
}

void SpinEdit::setValue(int value) {
    const QString text = QString::number(limited(value));
    // Stepping past a limit gives the same text again, so nothing is set and changed() is not
    // emitted.
    if (text != edit_->text()) {
        shown_ = text;
        edit_->setText(text);
    }
}

bool SpinEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            key == Qt::Key_Up ? upClick() : downClick();
            // The key is used up here, so the line edit does not see it.
            return true;
        }
    }
    // Only focus moving to another control corrects the value, not the
    // window losing its activation.
    if (watched == edit_ && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
        limited(value()) != value()) {
        // A "0" with limits 1 to 100 becomes "1". An empty edit already reads as the minimum, so
        // it stays empty.
        setValue(value());
    }
    return QWidget::eventFilter(watched, event);
}

void SpinEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int arrows = 16;
    const int half = height() / 2;
    edit_->setGeometry(0, 0, width() - arrows, height());
    up_->setGeometry(width() - arrows, 0, arrows, half);
    // The lower arrow takes the odd pixel: a height of 21 splits into 10 and 11.
    down_->setGeometry(width() - arrows, half, arrows, height() - half);
}

} // namespace plenx::server
