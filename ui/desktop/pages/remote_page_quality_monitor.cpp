/*
 * Turns the session's quality figures into text rows and paints them in a small box kept at the
 * parent's top right corner. Each model change runs rebuild, which measures the texts, sizes the
 * box, renders it into a pixmap and shows it. paintEvent only copies that pixmap, so repaints
 * caused by the view below need no text layout. A resize of the parent merely moves the box.
 */
#include "desktop/pages/remote_page_quality_monitor.h"

#include "models/model/session_notifiers.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace app {

QList<QualityRow> qualityMonitorRows(const QualityMonitorData& data)
{
    const auto orDash = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("-"); };
    QString delay = QStringLiteral("-");
    if (data.delay) {
        QString fps = data.fps.value_or(QString());
        // Only emptiness matters after stripping: "0 0" becomes empty and the delay reads 0, while
        // "30 0" leaves "3" and keeps the real delay. A missing frame rate counts as empty too.
        fps.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
        delay = fps.isEmpty() ? QStringLiteral("0") : *data.delay;
    }
    return {
        {QStringLiteral("Speed"), orDash(data.speed), false},
        {QStringLiteral("FPS"), orDash(data.fps), false},
        {QStringLiteral("Delay"), delay + QStringLiteral("ms"), true},
        {QStringLiteral("Target Bitrate"), orDash(data.targetBitrate) + QStringLiteral("kb"), false},
        {QStringLiteral("Codec"), orDash(data.codecFormat), false},
        {QStringLiteral("Chroma"), orDash(data.chroma), false},
    };
}

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 4;
constexpr int kMaxWidth = 200;

QFont monitorFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

} // namespace

QualityMonitor::QualityMonitor(QualityMonitorModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    setObjectName(QStringLiteral("QualityMonitor"));
    // Pointer input over the box still reaches the peer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Must come before rebuild, which measures the texts with this font.
    setFont(monitorFont());
    connect(&model, &ChangeNotifier::changed, this, &QualityMonitor::rebuild);
    if (parent) {
        // A child gets no event when its parent is resized, so the parent is watched instead.
        parent->installEventFilter(this);
    }
    rebuild();
}

void QualityMonitor::rebuild()
{
    if (!model_ || !model_->show()) {
        hide();
        return;
    }
    rows_ = qualityMonitorRows(model_->data());
    // Painted as text rather than as a dozen labels: the box repaints with
    // every frame under it.
    const QFontMetrics metrics(font());
    labelWidth_ = 0;
    int valueWidth = 0;
    for (const QualityRow& row : rows_) {
        labelWidth_ = std::max(labelWidth_, metrics.horizontalAdvance(row.label));
        valueWidth = std::max(valueWidth, metrics.horizontalAdvance(row.value));
    }
    // Text advances are rounded; a pixel to spare keeps a fitting value whole.
    const int width = std::min(kMaxWidth, kMargin + labelWidth_ + kGap + valueWidth + 1 + kMargin);
    resize(width, kMargin * 2 + metrics.height() * int(rows_.size()));
    // Needs the new size and labelWidth_, so it follows the resize; place likewise depends on the
    // final width.
    paintRows();
    place();
    show();
    raise();
    // Changed values can leave size and position as they were, in which case nothing else would
    // request a repaint.
    update();
}

void QualityMonitor::place()
{
    if (parentWidget()) {
        move(parentWidget()->width() - width() - 10, 10);
    }
}

bool QualityMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void QualityMonitor::paintRows()
{
    // Drawn once per change of the values, not with every frame under it.
    const double dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels, while the ratio set on it lets the painter work in
    // logical ones. At a ratio of 2, a box 151 wide gets 302 pixels.
    cache_ = QPixmap(size() * dpr);
    cache_.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, and the translucent fill below blends with whatever is
    // there.
    cache_.fill(Qt::transparent);
    QPainter painter(&cache_);
    painter.setFont(font());
    painter.fillRect(rect(), QColor(64, 64, 64, 150));
    const QFontMetrics metrics(font());
    // Each text keeps to one line; what does not fit in the box is elided.
    const int valueLeft = kMargin + labelWidth_ + kGap;
    // With labels 90 wide and values 40, the box is 151 and the room 151 - 8 - 102 = 41, so values
    // fit. Values 120 wide would need 231; the cap of 200 leaves 90 and they are elided. Very wide
    // labels could make this negative, hence the floor of 0.
    const int valueRoom = std::max(0, width() - kMargin - valueLeft);
    int y = kMargin;
    for (const QualityRow& row : rows_) {
        painter.setPen(QColor(211, 211, 211));
        painter.drawText(QRect(kMargin, y, labelWidth_, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                         row.label);
        painter.setPen(row.green ? QColor(0, 255, 0) : QColor(Qt::white));
        painter.drawText(QRect(valueLeft, y, valueRoom, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(row.value, Qt::ElideRight, valueRoom));
        y += metrics.height();
    }
}

void QualityMonitor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache_);
}

} // namespace app
