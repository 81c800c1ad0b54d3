/*
 * Keeps a list of names for a Qt view, with optional ticks and sparse tables keyed by row number
 * that hold what is special about a row. Replacing or taking the rows empties those tables inside
 * a model reset, so final names, PAR2 sources and gone rows must be set again after the rows.
 * data() combines the tables into one marker and one tooltip per row, with a fixed precedence.
 * Tick changes are told twice: dataChanged for the views, ticksChanged for whoever follows the
 * ticks.
 */
#include "ui/name_list_model.hpp"

#include <algorithm>

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "ui/qt_text.hpp"

namespace quorvel {

namespace {

// A row's marker: a rounded square of `ground` with white strokes drawn by `draw`.
template <typename Draw>
QIcon marker(const QColor& ground, qreal width, Draw draw) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(0, 0, 12, 12), 3, 3);
    painter.setPen(QPen(Qt::white, width));
    draw(painter);
    return QIcon(pixmap);
}

// The marker of a row that will be renamed with a number: "#" on an amber ground.
QIcon numberedMarker() {
    // Built on first use, not at program start, because a QPixmap needs the running GUI
    // application; later calls share the same icon, which matters as data() asks for it at each
    // repaint.
    static const QIcon icon = marker(QColor(0xE0, 0x90, 0x10), 1.4, [](QPainter& painter) {
        painter.drawLine(QPointF(4.5, 2.5), QPointF(3.5, 9.5));
        painter.drawLine(QPointF(8.5, 2.5), QPointF(7.5, 9.5));
        painter.drawLine(QPointF(2, 4.5), QPointF(10, 4.5));
        painter.drawLine(QPointF(2, 7.5), QPointF(10, 7.5));
    });
    return icon;
}

// The marker of a row that keeps its name (the medium refuses its proposal, or the name is too
// long for it): "!" on a red ground.
QIcon keptMarker() {
    static const QIcon icon = marker(QColor(0xC0, 0x30, 0x30), 1.6, [](QPainter& painter) {
        painter.drawLine(QPointF(6, 2.5), QPointF(6, 7));
        painter.drawPoint(QPointF(6, 9.5));
    });
    return icon;
}

// The marker of a row whose file a rule took away: a white cross on a grey ground.
QIcon goneMarker() {
    static const QIcon icon = marker(QColor(0x70, 0x70, 0x78), 1.6, [](QPainter& painter) {
        painter.drawLine(QPointF(3.5, 3.5), QPointF(8.5, 8.5));
        painter.drawLine(QPointF(8.5, 3.5), QPointF(3.5, 8.5));
    });
    return icon;
}

}  // namespace

NameListModel::NameListModel(bool checkable, QObject* parent)
    : QAbstractListModel(parent), checkable_(checkable) {}

void NameListModel::setRows(std::vector<Text> rows) {
    // Sized before rows is moved from in the next statement, after which its size could not be
    // relied on.
    std::vector<bool> ticks(checkable_ ? rows.size() : 0, false);
    setRows(std::move(rows), std::move(ticks));
}

// Replaces rows, ticks and tables in one model reset. ticksChanged is not emitted here, so a
// caller showing the number of ticks must refresh it itself.
void NameListModel::setRows(std::vector<Text> rows, std::vector<bool> ticks) {
    beginResetModel();
    rows_ = std::move(rows);
    // The tables are keyed by row number, so entries left from the old list would mark unrelated
    // names.
    par2Sources_.clear();
    gone_.clear();
    longestRow_ = 0;
    // The strict comparison keeps the first of equally long rows: lengths 3, 7, 7 give row 1.
    // Length is counted in characters, not in pixels.
    for (size_t i = 1; i < rows_.size(); ++i) {
        if (rows_[i].size() > rows_[static_cast<size_t>(longestRow_)].size())
            longestRow_ = static_cast<int>(i);
    }
    ticks_ = std::move(ticks);
    if (checkable_) {
        // A short tick vector is padded with false and a long one cut, so that ticks_ has one
        // entry per row and can be indexed by any row below count().
        ticks_.resize(rows_.size(), false);
    } else {
        ticks_.clear();
    }
    numbered_.clear();
    kept_.clear();
    endResetModel();
}

void NameListModel::clear() {
    setRows({});
}

std::vector<Text> NameListModel::takeRows() {
    beginResetModel();
    std::vector<Text> rows = std::move(rows_);
    // A moved-from vector is valid but not certain to be empty; clear() makes it so before the
    // reset ends and views ask for the count.
    rows_.clear();
    ticks_.clear();
    numbered_.clear();
    kept_.clear();
    par2Sources_.clear();
    gone_.clear();
    longestRow_ = 0;
    endResetModel();
    return rows;
}

// checkable_ is tested first because ticks_ is empty in a list without ticks; a row out of range
// counts as unticked.
bool NameListModel::isTicked(int row) const {
    return checkable_ && row >= 0 && row < count() && ticks_[static_cast<size_t>(row)];
}

void NameListModel::setTicked(int row, bool ticked) {
    if (!checkable_ || row < 0 || row >= count())
        return;
    // Setting the value a row already has sends no signal, so a listener that sets ticks in
    // response does not set off an endless round.
    if (ticks_[static_cast<size_t>(row)] == ticked)
        return;
    ticks_[static_cast<size_t>(row)] = ticked;
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::CheckStateRole});
    emit ticksChanged();
}

int NameListModel::tickedCount() const {
    return static_cast<int>(std::count(ticks_.begin(), ticks_.end(), true));
}

// Tells of a bulk change with one signal pair for the whole list instead of one per row. An empty
// list has no first or last index to report, so it sends nothing.
void NameListModel::ticksReplaced() {
    if (count() == 0)
        return;
    emit dataChanged(index(0), index(count() - 1), {Qt::CheckStateRole});
    emit ticksChanged();
}

void NameListModel::setTickedRows(const std::vector<int>& rows, bool ticked) {
    if (!checkable_)
        return;
    bool changed = false;
    for (const int row : rows) {
        // A repeated row already has the wanted value the second time and is skipped: ticking {2,
        // 2, 9} in a list of five unticked rows changes row 2 alone.
        if (row < 0 || row >= count() || ticks_[static_cast<size_t>(row)] == ticked)
            continue;
        ticks_[static_cast<size_t>(row)] = ticked;
        changed = true;
    }
    if (changed)
        ticksReplaced();
}

void NameListModel::setAllTicked(bool ticked) {
    if (!checkable_)
        return;
    // Unlike setTickedRows, this signals even when every tick already had the value, provided the
    // list has rows.
    ticks_.assign(rows_.size(), ticked);
    ticksReplaced();
}

void NameListModel::invertTicks() {
    if (!checkable_)
        return;
    ticks_.flip();
    ticksReplaced();
}

// Compares the new outcome of each row with the stored one, replaces both tables, and sends at
// most one dataChanged for the span of rows that differ.
void NameListModel::setFinalNames(const FinalNames& finals) {
    std::unordered_map<std::size_t, Text> numbered;
    // Rows past the end of either the outcomes or the list are dropped, so no table entry points
    // outside the list.
    const std::size_t n = std::min(finals.outcomes.size(), rows_.size());
    for (const auto& [row, name] : finals.numbered) {
        if (row < n)
            numbered.emplace(row, name);
    }
    // Only the rows whose marker came, went or changed are repainted.
    int first = count();
    // first = count() and last = -1 form an empty span; if nothing is touched, last >= first fails
    // below and no signal goes out.
    int last = -1;
    auto touch = [&](std::size_t row) {
        first = std::min(first, static_cast<int>(row));
        last = std::max(last, static_cast<int>(row));
    };
    // Two passes are needed: this one finds entries removed or altered, the next finds new ones.
    // From {1: a, 4: b} to {1: a, 4: c, 6: d}, the first touches 4 and the second 6, so rows 4 to
    // 6 are announced, row 5 included.
    for (const auto& [row, name] : numbered_) {
        const auto it = numbered.find(row);
        if (it == numbered.end() || it->second != name)
            touch(row);
    }
    for (const auto& [row, name] : numbered) {
        if (numbered_.count(row) == 0)
            touch(row);
    }
    // Replaced only after both passes, which need the old table for comparison.
    numbered_ = std::move(numbered);
    std::unordered_map<std::size_t, RenameOutcome> kept;
    for (std::size_t row = 0; row < n; ++row) {
        const RenameOutcome outcome = finals.outcomes[row];
        if (outcome == RenameOutcome::kRefused || outcome == RenameOutcome::kTooLong)
            kept.emplace(row, outcome);
    }
    for (const auto& [row, why] : kept_) {
        const auto it = kept.find(row);
        if (it == kept.end() || it->second != why)
            touch(row);
    }
    for (const auto& [row, why] : kept) {
        if (kept_.count(row) == 0)
            touch(row);
    }
    kept_ = std::move(kept);
    // The roles listed are those data() derives from the numbered and kept tables; a new role
    // built on them belongs here too, or views will show old values.
    if (last >= first)
        emit dataChanged(
            index(first), index(last),
            {Qt::DecorationRole, Qt::ToolTipRole, kNumberedRole, kRefusedRole, kTooLongRole});
}

RenameOutcome NameListModel::keeps(int row) const {
    // A negative row is turned away before the cast, which would make it a huge key.
    const auto it = row >= 0 ? kept_.find(static_cast<std::size_t>(row)) : kept_.end();
    return it == kept_.end() ? RenameOutcome::kNotRenamed : it->second;
}

int NameListModel::refusedCount() const {
    return static_cast<int>(std::count_if(kept_.begin(), kept_.end(), [](const auto& row) {
        return row.second == RenameOutcome::kRefused;
    }));
}

bool NameListModel::isNumbered(int row) const {
    return row >= 0 && numbered_.count(static_cast<std::size_t>(row)) != 0;
}

Text NameListModel::numberedName(int row) const {
    const auto it = numbered_.find(static_cast<std::size_t>(row));
    return it == numbered_.end() ? Text() : it->second;
}

void NameListModel::setPar2Sources(std::unordered_map<std::size_t, Text> sets) {
    par2Sources_ = std::move(sets);
    // The old and new tables are not compared here, so the whole list is announced; an empty list
    // has no valid index to send.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {Qt::ToolTipRole, kPar2SourceRole});
}

void NameListModel::setGoneRows(std::unordered_map<std::size_t, Text> tips) {
    gone_ = std::move(tips);
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1),
                         {Qt::DecorationRole, Qt::ToolTipRole, kGoneRole});
}

// The pointer leads into gone_, so it holds only until setGoneRows, setRows or takeRows replaces
// the table; callers should use it at once.
const Text* NameListModel::goneTip(int row) const {
    const auto it = gone_.find(static_cast<std::size_t>(row));
    return it == gone_.end() ? nullptr : &it->second;
}

const Text* NameListModel::par2Source(int row) const {
    const auto it = par2Sources_.find(static_cast<std::size_t>(row));
    return it == par2Sources_.end() ? nullptr : &it->second;
}

int NameListModel::rowCount(const QModelIndex& parent) const {
    // A flat list must report no rows under a valid parent, or Qt would take each row for a
    // branch.
    return parent.isValid() ? 0 : count();
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const int row = index.row();
    switch (role) {
        case Qt::DisplayRole:
            return toDisplayQString(text(row));
        // A gone row shows only its own tip. Otherwise a PAR2 source comes first and one further
        // reason follows it: a row from a.par2 that becomes x_1 reads "name from PAR2 set a.par2;
        // will be renamed to x_1". With nothing to tell, the tip is the full name, of use when the
        // column cuts it off.
        case Qt::ToolTipRole: {
            if (const Text* gone = goneTip(row))
                return toDisplayQString(*gone);
            QString tip;
            if (const Text* set = par2Source(row))
                tip = QStringLiteral("name from PAR2 set ") + toDisplayQString(*set);
            if (isRefused(row)) {
                return (tip.isEmpty() ? tip : tip + QStringLiteral("; ")) +
                       QStringLiteral(
                           "the file system here refuses this name: the file keeps "
                           "its name (Options > Windows-Safe Names makes one it "
                           "takes)");
            }
            if (isTooLong(row)) {
                return (tip.isEmpty() ? tip : tip + QStringLiteral("; ")) +
                       QStringLiteral(
                           "this name is too long for the file system here (or once "
                           "numbered): the file keeps its name");
            }
            if (isNumbered(row)) {
                return (tip.isEmpty() ? tip : tip + QStringLiteral("; ")) +
                       QStringLiteral("will be renamed to ") + toDisplayQString(numberedName(row));
            }
            return tip.isEmpty() ? toDisplayQString(text(row)) : tip;
        }
        case kPar2SourceRole: {
            const Text* set = par2Source(row);
            return set != nullptr ? toDisplayQString(*set) : QString();
        }
        case Qt::DecorationRole:
            // The order matches the tooltip's, so marker and text agree. A PAR2 source alone gives
            // no marker.
            if (goneTip(row) != nullptr)
                return goneMarker();
            if (isRefused(row) || isTooLong(row))
                return keptMarker();
            if (isNumbered(row))
                return numberedMarker();
            return {};
        case kNumberedRole:
            return isNumbered(row);
        case kRefusedRole:
            return isRefused(row);
        case kTooLongRole:
            return isTooLong(row);
        case kGoneRole:
            return goneTip(row) != nullptr;
        case Qt::CheckStateRole:
            // An empty value means no check box at all; returning Qt::Unchecked would make the
            // view draw an empty one.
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
    // setTicked sends the signals, so none are sent here. Anything but Qt::Checked, a partial
    // check included, clears the tick.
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
