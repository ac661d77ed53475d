#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace app {

class QualityMonitorModel;
struct QualityMonitorData;

struct QualityRow {
    QString label;
    QString value;
    bool green = false;
    bool operator==(const QualityRow&) const = default;
};

// The six rows of the quality box. A delay next to a frame rate of nothing
// but zeros and blanks is stale: the row then reads 0.
QList<QualityRow> qualityMonitorRows(const QualityMonitorData& data);

// The session's speed, frame rate, delay, bitrate, codec and chroma, in a
// translucent box at most 200 wide; pointer input passes through it to the
// view. Empty while the session's monitor is off.
class QualityMonitor : public QWidget {
    Q_OBJECT
public:
    QualityMonitor(QualityMonitorModel& model, QWidget* parent);

    // Places the box 10 from the top and right edges of its parent.
    void place();
    const QList<QualityRow>& rows() const { return rows_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void paintRows();

    QPointer<QualityMonitorModel> model_;
    QList<QualityRow> rows_;
    int labelWidth_ = 0;
    QPixmap cache_;
};

} // namespace app
