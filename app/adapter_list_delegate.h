// The adapter drop-down's rows: the description, then the adapter's address
// and link state, so that the operator sees which adapter is which before
// choosing one. The entry's text itself stays the description.
#pragma once

#include <QStyledItemDelegate>

namespace kelmora::app {

// Item data of combo 1004: "10.0.0.2/24, link up".
inline constexpr int kAdapterSummaryRole = Qt::UserRole + 1;

class AdapterListDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString summary = index.data(kAdapterSummaryRole).toString();
        if (!summary.isEmpty())
            option->text += QStringLiteral("  —  ") + summary;
    }
};

}  // namespace kelmora::app
