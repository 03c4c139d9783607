#include "adcmonitor/ReadoutModel.h"

#include <QDateTime>

namespace adc::monitor {

namespace {

// The answer and the value field of a line without a line feed can be megabytes long; a cell
// sized to such a text would stall every layout of the table.
constexpr std::size_t kMaxCellBytes = 120;

QString FromUtf8(const std::string& text) {
  const std::string shown = ShortenedText(text, kMaxCellBytes);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

constexpr const char* kHeaders[kReadoutColumnCount] = {
    "Channel", "Answer", "Value field", "Min", "Max", "Count", "Latest",
};

}  // namespace

QString TimeOfDayText(TTime time) {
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

TReadoutModel::TReadoutModel(const TMonitorCore& core, QObject* parent)
    : QAbstractTableModel(parent), core_(core) {}

void TReadoutModel::Refresh() {
  const int rows = static_cast<int>(core_.Readouts().size());
  if (rows != rows_) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
    return;
  }
  if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, kReadoutColumnCount - 1));
}

int TReadoutModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TReadoutModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kReadoutColumnCount;
}

QVariant TReadoutModel::data(const QModelIndex& index, int role) const {
  const auto row = static_cast<std::size_t>(index.row());
  if (!index.isValid() || row >= core_.Readouts().size()) return {};
  if (role == Qt::DisplayRole) {
    return ReadoutCellText(core_.Readouts()[row], static_cast<TReadoutColumn>(index.column()));
  }
  if (role == Qt::CheckStateRole && index.column() == rcChannel) {
    const QString channel = QString::fromStdString(core_.Readouts()[row].Channel);
    return hidden_.contains(channel) ? Qt::Unchecked : Qt::Checked;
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
  const auto row = static_cast<std::size_t>(index.row());
  if (role != Qt::CheckStateRole || index.column() != rcChannel || row >= core_.Readouts().size()) {
    return false;
  }
  const QString channel = QString::fromStdString(core_.Readouts()[row].Channel);
  QStringList hidden = hidden_;
  hidden.removeAll(channel);
  if (value.value<Qt::CheckState>() == Qt::Unchecked) hidden.append(channel);
  SetHidden(hidden);
  return true;
}

void TReadoutModel::SetHidden(const QStringList& channels) {
  if (channels == hidden_) return;
  hidden_ = channels;
  if (rows_ > 0)
    emit dataChanged(index(0, rcChannel), index(rows_ - 1, rcChannel), {Qt::CheckStateRole});
  emit HiddenChanged(hidden_);
}

QVariant TReadoutModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= kReadoutColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return QString::fromLatin1(kHeaders[section]);
}

}  // namespace adc::monitor
