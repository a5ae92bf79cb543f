// The buffer-size spin box: an edit of at most one typed digit with two
// arrow buttons. Its value is its text read as an integer, else the minimum;
// the arrows and the up and down keys step within the limits; leaving it with
// a value outside the limits sets the nearest one; every change of its text
// is reported.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace plenx::server {

class SpinEdit final : public QWidget {
    Q_OBJECT
public:
    SpinEdit(int minimum, int maximum, int value, QWidget* parent);

    int value() const;
    // Sets the text of value limited to the range.
    void setValue(int value);
    void upClick() { setValue(value() + 1); }
    void downClick() { setValue(value() - 1); }
    QLineEdit* editor() const { return edit_; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int limited(int value) const;

    int minimum_;
    int maximum_;
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    QString shown_; // the text before the edit in progress
};

} // namespace plenx::server
