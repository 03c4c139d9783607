// TReadoutModel: the readout table, one row per channel seen, over TMonitorCore's readouts,
// in the order of the channels (numbers by their value, then other texts, then the line without
// channel), whatever order they first came in. The core changes with every line; the window
// calls Refresh on its redraw timer, so the view is told of changes at most that often, and
// only of the cells whose text changed (each costs the view a layout of its text).
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "adcmonitor/MonitorCore.h"

namespace adc::monitor {

enum TReadoutColumn : int {
  rcChannel,
  rcAnswer,
  rcValueField,
  rcLowest,
  rcHighest,
  rcCount,
  rcLatest,
  kReadoutColumnCount
};

class TReadoutModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TReadoutModel(const TMonitorCore& core, QObject* parent = nullptr);

  void Refresh();
  // The channels whose box in the Channel column is clear: not plotted.
  void SetHidden(const QStringList& channels);
  // The unit of the values, shown in the headers of the columns that hold them.
  void SetUnit(const QString& unit);
  // The core's index of the readout on `row`.
  std::size_t ReadoutOfRow(int row) const { return order_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  void HiddenChanged(const QStringList& channels);

 private:
  const TMonitorCore& core_;
  int rows_ = 0;
  QStringList hidden_;
  std::vector<std::size_t> order_;
  // Row by row, as of the last Refresh: what the view is shown until the next one, whatever
  // the core holds meanwhile (it may have been emptied).
  std::vector<QString> texts_;
  QStringList channels_;
  QString unit_;
};

// The text of one readout cell, as the table shows it.
QString ReadoutCellText(const TChannelReadout& readout, TReadoutColumn column);
// A reading's time as the readout and the event log show it: local time with milliseconds.
QString TimeOfDayText(TTime time);

}  // namespace adc::monitor
