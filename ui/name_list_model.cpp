#include "ui/name_list_model.hpp"

#include "ui/qt_text.hpp"

namespace quorvel {

NameListModel::NameListModel(bool checkable, QObject* parent)
    : QAbstractListModel(parent), checkable_(checkable) {}

void NameListModel::setRows(std::vector<Text> rows) {
    std::vector<bool> ticks(checkable_ ? rows.size() : 0, false);
    setRows(std::move(rows), std::move(ticks));
}

void NameListModel::setRows(std::vector<Text> rows, std::vector<bool> ticks) {
    beginResetModel();
    rows_ = std::move(rows);
    longestRow_ = 0;
    for (size_t i = 1; i < rows_.size(); ++i) {
        if (rows_[i].size() > rows_[static_cast<size_t>(longestRow_)].size())
            longestRow_ = static_cast<int>(i);
    }
    ticks_ = std::move(ticks);
    if (checkable_) {
        ticks_.resize(rows_.size(), false);
    } else {
        ticks_.clear();
    }
    endResetModel();
}

void NameListModel::clear() {
    setRows({});
}

bool NameListModel::isTicked(int row) const {
    return checkable_ && row >= 0 && row < count() && ticks_[static_cast<size_t>(row)];
}

void NameListModel::setTicked(int row, bool ticked) {
    if (!checkable_ || row < 0 || row >= count())
        return;
    if (ticks_[static_cast<size_t>(row)] == ticked)
        return;
    ticks_[static_cast<size_t>(row)] = ticked;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

int NameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const int row = index.row();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return toDisplayQString(text(row));
        case Qt::CheckStateRole:
            if (!checkable_)
                return {};
            return isTicked(row) ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

bool NameListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkable_ || role != Qt::CheckStateRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    setTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags NameListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (checkable_)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

}  // namespace quorvel
