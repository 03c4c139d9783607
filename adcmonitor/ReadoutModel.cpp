/*
 * Turns the core's readouts into a sorted table of texts and serves the view from that copy.
 * Refresh rebuilds the texts, then either resets the model, when the rows or their channels
 * changed, or announces just the cells that differ. The view's reads use the stored rows and never
 * reach into the core, so they stay valid between refreshes. Hidden channels are kept by their
 * text, apart from the rows, and both a click on a box and a call from outside pass through
 * SetHidden.
 */
#include "adcmonitor/ReadoutModel.h"

#include <QDateTime>
#include <algorithm>
#include <numeric>
#include <tuple>

#include "decoder/IntegerText.h"

namespace adc::monitor {

namespace {

// The answer and the value field of a line without a line feed can be megabytes long; a cell
// sized to such a text would stall every layout of the table.
constexpr std::size_t kMaxCellBytes = 120;

// Shortens before converting, so the cost of a huge field does not reach the conversion or the
// view.
QString FromUtf8(const std::string& text) {
  const std::string shown = ShortenedText(text, kMaxCellBytes);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

// In the order of TReadoutColumn, since headerData indexes it by section.
constexpr const char* kHeaders[kReadoutColumnCount] = {
    "Channel", "Answer", "Value field", "Min", "Max", "Count", "Latest",
};

// Where a channel sorts: numbers first by their value, then other texts, then no channel.
auto ChannelKey(const std::string& channel) {
  // Compared by group, then number, then text: "9" comes before "10", and both before "abc". Texts
  // that are no number all get 0, which leaves their order to the text itself. The key views the
  // channel's string and must not outlive it.
  const std::optional<std::int32_t> number = ReadInt32(channel);
  const int group = channel.empty() ? 2 : number ? 0 : 1;
  return std::make_tuple(group, number.value_or(0), std::string_view(channel));
}

}  // namespace

QString TimeOfDayText(TTime time) {
  // The cast drops the fraction of a millisecond, so 12.3459 s shows as 12.345.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count()).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString ReadoutCellText(const TChannelReadout& readout, TReadoutColumn column) {
  switch (column) {
    case rcChannel:
      return readout.Channel.empty() ? QStringLiteral("(none)") : FromUtf8(readout.Channel);
    case rcAnswer:
      return FromUtf8(readout.Answer);
    case rcValueField:
      return FromUtf8(readout.ValueField);
    case rcLowest:
      return FromUtf8(readout.LowestAnswer);
    case rcHighest:
      return FromUtf8(readout.HighestAnswer);
    case rcCount:
      return QString::number(readout.Count);
    case rcLatest:
      return TimeOfDayText(readout.Latest);
    case kReadoutColumnCount:
      break;
  }
  return {};
}

// Keeps a reference, so the core must outlive the model; there are no rows until the first
// Refresh.
TReadoutModel::TReadoutModel(const TMonitorCore& core, QObject* parent)
    : QAbstractTableModel(parent), core_(core) {}

void TReadoutModel::Refresh() {
  // A handful of channels: sorted anew at each refresh, which also sees a core whose channels
  // were replaced by as many others (a replay).
  const auto& readouts = core_.Readouts();
  const int rows = static_cast<int>(readouts.size());
  std::vector<std::size_t> order(readouts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&readouts](std::size_t a, std::size_t b) {
    return ChannelKey(readouts[a].Channel) < ChannelKey(readouts[b].Channel);
  });
  // One flat list, row by row: with 7 columns, row 2, column 3 is cell 2 × 7 + 3 = 17.
  std::vector<QString> texts(static_cast<std::size_t>(rows) * kReadoutColumnCount);
  for (std::size_t row = 0; row < order.size(); ++row) {
    for (int column = 0; column < kReadoutColumnCount; ++column) {
      texts[row * kReadoutColumnCount + static_cast<std::size_t>(column)] =
          ReadoutCellText(readouts[order[row]], static_cast<TReadoutColumn>(column));
    }
  }
  QStringList channels;
  for (const std::size_t readout : order) {
    // The full text, not the shortened one of the cell: hidden channels are matched by it, and two
    // long names could look alike once cut.
    channels.append(QString::fromStdString(readouts[readout].Channel));
  }
  // The order counts even when the texts agree, because ReadoutOfRow answers from it. The channels
  // are compared too, since other channels may give the same row count and order.
  if (rows != rows_ || order != order_ || channels != channels_) {
    beginResetModel();
    rows_ = rows;
    order_ = std::move(order);
    texts_ = std::move(texts);
    channels_ = std::move(channels);
    endResetModel();
    return;
  }
  // The row count is unchanged here, so both lists have the same size. Cell 17 maps back to row 17
  // / 7 = 2 and column 17 % 7 = 3.
  for (std::size_t cell = 0; cell < texts.size(); ++cell) {
    if (texts[cell] == texts_[cell]) continue;
    texts_[cell] = std::move(texts[cell]);
    const QModelIndex changed = index(static_cast<int>(cell / kReadoutColumnCount),
                                      static_cast<int>(cell % kReadoutColumnCount));
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

int TReadoutModel::rowCount(const QModelIndex& parent) const {
  // A table has no children: a valid parent is a cell, which has no rows below it.
  return parent.isValid() ? 0 : rows_;
}

int TReadoutModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kReadoutColumnCount;
}

QVariant TReadoutModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  if (role == Qt::DisplayRole) {
    return texts_[static_cast<std::size_t>(index.row()) * kReadoutColumnCount +
                  static_cast<std::size_t>(index.column())];
  }
  if (role == Qt::CheckStateRole && index.column() == rcChannel) {
    return hidden_.contains(channels_[index.row()]) ? Qt::Unchecked : Qt::Checked;
  }
  if (role == Qt::TextAlignmentRole && index.column() != rcChannel) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags TReadoutModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (index.column() == rcChannel) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool TReadoutModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || index.column() != rcChannel || index.row() < 0 ||
      index.row() >= rows_) {
    return false;
  }
  const QString& channel = channels_[index.row()];
  QStringList hidden = hidden_;
  // Removed first in either case, so unchecking a channel twice does not list it twice.
  hidden.removeAll(channel);
  if (value.value<Qt::CheckState>() == Qt::Unchecked) hidden.append(channel);
  SetHidden(hidden);
  return true;
}

void TReadoutModel::SetHidden(const QStringList& channels) {
  // An equal list ends here without a signal, which keeps two sides that pass their lists to each
  // other from going round forever.
  if (channels == hidden_) return;
  hidden_ = channels;
  // Without rows there is no last index to name, but the list still changes and is announced
  // below.
  if (rows_ > 0)
    emit dataChanged(index(0, rcChannel), index(rows_ - 1, rcChannel), {Qt::CheckStateRole});
  emit HiddenChanged(hidden_);
}

QVariant TReadoutModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= kReadoutColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  QString header = QString::fromLatin1(kHeaders[section]);
  // With the unit "V", for instance, the Answer header reads "Answer (V)"; the value field's
  // header stays without it.
  const bool holdsValues = section == rcAnswer || section == rcLowest || section == rcHighest;
  if (holdsValues && !unit_.isEmpty()) header += QStringLiteral(" (") + unit_ + QLatin1Char(')');
  return header;
}

void TReadoutModel::SetUnit(const QString& unit) {
  if (unit == unit_) return;
  unit_ = unit;
  emit headerDataChanged(Qt::Horizontal, 0, kReadoutColumnCount - 1);
}

}  // namespace adc::monitor
