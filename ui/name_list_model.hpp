// The rows of the two name lists. The names are kept as Text, exactly as listed or proposed, so
// a name that is not valid UTF-8 reaches the engine unchanged; only the display converts.
// The proposed-names list is checkable: one tick per row says whether to rename that file.
#pragma once

#include <QAbstractListModel>
#include <unordered_map>
#include <vector>

#include "engine/final_names.hpp"
#include "platform/text.hpp"

namespace quorvel {

class NameListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit NameListModel(bool checkable, QObject* parent = nullptr);

    bool checkable() const { return checkable_; }

    // Replaces every row (and every tick, which starts clear unless given).
    void setRows(std::vector<Text> rows);
    void setRows(std::vector<Text> rows, std::vector<bool> ticks);
    void clear();
    // Empties the list and hands its rows over (a caller may let them go elsewhere).
    std::vector<Text> takeRows();

    int count() const { return static_cast<int>(rows_.size()); }
    const Text& text(int row) const { return rows_[static_cast<size_t>(row)]; }
    const std::vector<Text>& rows() const { return rows_; }
    // The row with the most characters (0 when there is none).
    int longestRow() const { return longestRow_; }
    bool isTicked(int row) const;
    void setTicked(int row, bool ticked);
    const std::vector<bool>& ticks() const { return ticks_; }
    int tickedCount() const;
    // Ticks or unticks many rows at once (out-of-range rows are left out), every row, or turns
    // every tick over; each tells of its change once.
    void setTickedRows(const std::vector<int>& rows, bool ticked);
    void setAllTicked(bool ticked);
    void invertTicks();

    // What Apply will do with each row: a row that will be renamed with a number shows a
    // marker, and its tooltip names the file it lands on. Rows beyond the given ones show none.
    void setFinalNames(const FinalNames& finals);
    int numberedCount() const { return static_cast<int>(numbered_.size()); }
    // Whether the row will be renamed with a number, and that name.
    bool isNumbered(int row) const;
    Text numberedName(int row) const;

    // Whether Apply leaves the row under its name since the medium refuses its proposal, or
    // since the name, as proposed or numbered, is too long for the file system (set by
    // setFinalNames; such a row shows the marker of a name kept, its tooltip says why).
    bool isRefused(int row) const { return keeps(row) == RenameOutcome::kRefused; }
    bool isTooLong(int row) const { return keeps(row) == RenameOutcome::kTooLong; }
    int refusedCount() const;
    // The rows Apply leaves under their names for either reason.
    int keptCount() const { return static_cast<int>(kept_.size()); }

    // The rows whose proposal is a name a PAR2 set recorded, each with the set's file: their
    // tooltip names it. Replaced by every setRows.
    void setPar2Sources(std::unordered_map<std::size_t, Text> sets);
    // The PAR2 file whose set named the row, or nullptr.
    const Text* par2Source(int row) const;

    // The rows whose file a rule (or the answer to a damaged archive) took away: each shows a
    // marker, and its tooltip tells what became of the file. Replaced by every setRows.
    void setGoneRows(std::unordered_map<std::size_t, Text> tips);
    int goneCount() const { return static_cast<int>(gone_.size()); }
    // What became of the row's file, or nullptr when it is there.
    const Text* goneTip(int row) const;

    // True for a row that will be renamed with a number.
    static constexpr int kNumberedRole = Qt::UserRole + 1;
    // The PAR2 file whose set named the row (an empty string for none).
    static constexpr int kPar2SourceRole = Qt::UserRole + 2;
    // True for a row whose file a rule took away.
    static constexpr int kGoneRole = Qt::UserRole + 3;
    // True for a row whose proposal the medium refuses.
    static constexpr int kRefusedRole = Qt::UserRole + 4;
    // True for a row whose name would be too long for the file system.
    static constexpr int kTooLongRole = Qt::UserRole + 5;

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    // One or more ticks changed.
    void ticksChanged();

  private:
    void ticksReplaced();
    // Why Apply leaves the row under its name (kRefused, kTooLong); kNotRenamed when it does not.
    RenameOutcome keeps(int row) const;

    bool checkable_;
    std::vector<Text> rows_;
    std::vector<bool> ticks_;                              // one per row when checkable
    std::unordered_map<std::size_t, Text> numbered_;       // rows renamed with a number
    std::unordered_map<std::size_t, Text> par2Sources_;    // rows named from a PAR2 set
    std::unordered_map<std::size_t, Text> gone_;           // rows whose file was taken away
    std::unordered_map<std::size_t, RenameOutcome> kept_;  // rows left under their names
    int longestRow_ = 0;
};

}  // namespace quorvel
