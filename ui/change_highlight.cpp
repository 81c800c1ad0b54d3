#include "ui/change_highlight.hpp"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/name_list_model.hpp"

namespace quorvel {

namespace {

// Beyond this many characters on both sides, the table of a longest common subsequence would
// cost too much for one row's painting.
constexpr qsizetype kMaxCompared = 512;

// Extends the last run while the flag stays the same and opens a new one when it changes, so
// neighbouring runs always differ in their flag and none is empty.
void addPiece(std::vector<std::pair<QString, bool>>& pieces, QChar c, bool changed) {
    if (pieces.empty() || pieces.back().second != changed)
        pieces.emplace_back(QString(), changed);
    pieces.back().first += c;
}

}  // namespace

std::vector<std::pair<QString, bool>> changedPieces(const QString& original,
                                                    const QString& proposed) {
    std::vector<std::pair<QString, bool>> pieces;
    // The common beginning and end are unchanged; only what lies between is compared.
    qsizetype head = 0;
    while (head < original.size() && head < proposed.size() && original[head] == proposed[head])
        ++head;
    qsizetype tail = 0;
    // The characters already counted in the head are taken off both limits, so that the two parts
    // never overlap. From "aa" to "aaa" the head takes 2, the tail stays 0, and one new "a" is
    // left.
    while (tail < original.size() - head && tail < proposed.size() - head &&
           original[original.size() - 1 - tail] == proposed[proposed.size() - 1 - tail]) {
        ++tail;
    }
    const QString a = original.mid(head, original.size() - head - tail);
    const QString b = proposed.mid(head, proposed.size() - head - tail);

    for (qsizetype i = 0; i < head; ++i)
        addPiece(pieces, proposed[i], false);
    // One middle part over the limit is enough to mark the whole middle as new. If nothing of the
    // original is left, everything in b is new and no table is needed. An empty b passes through
    // either branch without adding anything.
    if (a.size() > kMaxCompared || b.size() > kMaxCompared || a.isEmpty()) {
        for (const QChar c : b)
            addPiece(pieces, c, true);
    } else {
        // Lengths of the longest common subsequences of the suffixes a[i..] and b[j..].
        const qsizetype n = a.size();
        const qsizetype m = b.size();
        // The extra row and column stand for empty suffixes and stay 0, which gives the loops
        // their starting values. Lengths reach 512 at most, so 16 bits hold them and the table
        // stays within 513 by 513 cells.
        std::vector<std::uint16_t> table(static_cast<std::size_t>((n + 1) * (m + 1)), 0);
        auto at = [&](qsizetype i, qsizetype j) -> std::uint16_t& {
            return table[static_cast<std::size_t>(i * (m + 1) + j)];
        };
        // Each cell needs its neighbours below and to the right, so the table is filled from the
        // end backwards.
        for (qsizetype i = n - 1; i >= 0; --i) {
            for (qsizetype j = m - 1; j >= 0; --j) {
                at(i, j) = a[i] == b[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                        : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        qsizetype i = 0;
        qsizetype j = 0;
        // From "a_b_c" to "a b c" the middles are "_b_" and " b ". The walk skips the first
        // underscore, marks the blank as new, keeps the b, skips the second underscore and marks
        // the second blank. Once b is used up, the rest of the original is only dropped
        // characters, which are not shown.
        while (j < m) {
            if (i < n && a[i] == b[j]) {
                addPiece(pieces, b[j], false);
                ++i;
                ++j;
            } else if (i < n && at(i + 1, j) >= at(i, j + 1)) {
                ++i;  // a character of the original that the proposal drops
            } else {
                addPiece(pieces, b[j], true);
                ++j;
            }
        }
    }
    for (qsizetype k = proposed.size() - tail; k < proposed.size(); ++k)
        addPiece(pieces, proposed[k], false);
    return pieces;
}

namespace {

double linear(double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QSize LongestNameDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const auto* model = qobject_cast<const NameListModel*>(index.model());
    const QModelIndex sized =
        model == nullptr || model->count() == 0 ? index : model->index(model->longestRow());
    QSize size = QStyledItemDelegate::sizeHint(option, sized);
    // A row with a check box is higher than one without by a pixel or two: both lists take
    // that height, so that after End, or any scrolling, their rows stay side by side.
    QStyleOptionViewItem checked(option);
    initStyleOption(&checked, sized);
    checked.features |= QStyleOptionViewItem::HasCheckIndicator;
    checked.checkState = Qt::Unchecked;
    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const QSize withCheck =
        style->sizeFromContents(QStyle::CT_ItemViewItem, &checked, QSize(), widget);
    size.setHeight(std::max(size.height(), withCheck.height()));
    return size;
}

ChangeHighlightDelegate::ChangeHighlightDelegate(QAbstractItemModel* other, Side side,
                                                 QObject* parent)
    : LongestNameDelegate(parent), other_(other), side_(side) {}

QColor ChangeHighlightDelegate::markColor(Side side, const QColor& ground) {
    // Put-in characters in an orange red, taken-out ones in a crimson; darkened on a light
    // ground, lightened on a dark one, until they stand out enough.
    const int hue = side == Side::kProposed ? 16 : 345;
    const bool lightGround = luminance(ground) > 0.18;
    for (int step = 0; step <= 50; ++step) {
        const double lightness = lightGround ? 0.45 - step * 0.009 : 0.60 + step * 0.008;
        const QColor c = QColor::fromHslF(hue / 360.0f, 0.9f, static_cast<float>(lightness));
        if (contrastRatio(c, ground) >= kMinContrast)
            return c;
    }
    return lightGround ? QColor(Qt::black) : QColor(Qt::white);
}

QColor ChangeHighlightDelegate::changedColor() {
    return markColor(Side::kProposed, QApplication::palette().color(QPalette::Base));
}

void ChangeHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();

    const QString text = opt.text;
    QString other;
    if (other_ != nullptr && index.row() < other_->rowCount())
        other = other_->index(index.row(), 0).data(Qt::DisplayRole).toString();

    // Everything but the text as the list draws it: background, check box, marker, focus.
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty())
        return;

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    textRect.adjust(margin, 0, -margin, 0);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) == 0 ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) != 0
                                           ? QPalette::Normal
                                           : QPalette::Inactive;
    const QColor plain =
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor ground = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    const QColor marked = markColor(side_, ground);
    // A row left as it is, or one without a proposal (its file gone, or not pre-processed
    // yet), shows no change at all.
    const bool unchanged = other.isEmpty() || other == text;

    painter->save();
    painter->setClipRect(textRect);
    const QFontMetrics metrics(opt.font);
    QFont markedFont(opt.font);
    if (side_ == Side::kProposed)
        markedFont.setUnderline(true);
    else
        markedFont.setStrikeOut(true);
    int x = textRect.left();
    // The proposal's characters outside a common subsequence with the original are the ones
    // it puts in; the original's outside one with the proposal are the ones it takes out.
    const auto pieces = unchanged ? std::vector<std::pair<QString, bool>>{{text, false}}
                                  : changedPieces(other, text);
    for (const auto& [piece, isMarked] : pieces) {
        const int advance = metrics.horizontalAdvance(piece);
        painter->setFont(isMarked ? markedFont : opt.font);
        painter->setPen(isMarked ? marked : plain);
        const QRect room(x, textRect.top(), textRect.right() - x + 1, textRect.height());
        painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece);
        x += advance;
        if (x > textRect.right())
            break;
    }
    painter->restore();
}

}  // namespace quorvel
