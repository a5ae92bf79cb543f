// A captioned group of radio items in one column. Its selection event fires
// only when the operator selects an item that was not selected; it can show
// no selection, and a change by program fires nothing.
#pragma once

#include <QGroupBox>
#include <QRadioButton>

#include <vector>

namespace plenx::server {

class RadioGroup final : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

    int itemIndex() const { return index_; }
    // By program, -1 for none; fires nothing.
    void setItemIndex(int index);
    QRadioButton* item(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    int count() const { return static_cast<int>(items_.size()); }

signals:
    void selected(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onItemClicked(int index);
    // Tab reaches the group at its selected item, or at its first.
    void updateTabStop();

    std::vector<QRadioButton*> items_;
    int index_ = -1;
};

} // namespace plenx::server
