#pragma once

#include <QFont>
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

// The box's texts are 14 pixels high and shrink to fit their room, down to
// 12; what does not fit even then is cut with an ellipsis.
inline constexpr int kQualityTextSize = 14;
inline constexpr int kQualityTextMinSize = 12;
// The pixel size `text` is drawn at in `room` pixels of width.
int fittedQualityTextSize(const QString& text, int room, QFont font);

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
