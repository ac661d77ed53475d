/*
 * Shows the session's connection figures in a small box at the top right of its parent. A model
 * change turns the data into rows, measures them, sizes the box and draws it once into a pixmap;
 * paint events only copy that pixmap. The measuring has to come first, because the drawing relies
 * on the label width and the widget's size. A resize of the parent moves the box without drawing
 * it again.
 */
#include "pages/session/remote_page_quality_monitor.h"

#include "models/session/session_notifiers.h"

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
        // Strips spaces and zeros to find out whether any frame rate is above zero. "0 0" leaves
        // nothing and the delay reads 0, while "30 0" leaves "3" and the measured delay is shown.
        // A missing rate is treated like zero.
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

int fittedQualityTextSize(const QString& text, int room, QFont font)
{
    // Tries sizes from the largest down and returns the first that fits. The smallest is returned
    // without being measured, so the caller must still be ready to elide the text.
    for (int size = kQualityTextSize; size > kQualityTextMinSize; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= room) {
            return size;
        }
    }
    return kQualityTextMinSize;
}

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 4;
constexpr int kMaxWidth = 200;

QFont monitorFont()
{
    QFont font;
    font.setPixelSize(kQualityTextSize);
    return font;
}

} // namespace

QualityMonitor::QualityMonitor(QualityMonitorModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    setObjectName(QStringLiteral("QualityMonitor"));
    // Pointer input over the box still reaches the peer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(monitorFont());
    connect(&model, &ChangeNotifier::changed, this, &QualityMonitor::rebuild);
    if (parent) {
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
    paintRows();
    place();
    show();
    raise();
    update();
}

void QualityMonitor::place()
{
    if (parentWidget()) {
        // Needs the final width, so rebuild calls this after resize: a box 161 wide in a parent of
        // 800 goes to x 629.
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
    // The pixmap has device pixels, while its ratio lets the painter work in the widget's own
    // units; on a display with ratio 2 the text stays sharp.
    cache_ = QPixmap(size() * dpr);
    cache_.setDevicePixelRatio(dpr);
    cache_.fill(Qt::transparent);
    QPainter painter(&cache_);
    painter.setFont(font());
    painter.fillRect(rect(), QColor(64, 64, 64, 150));
    const QFontMetrics metrics(font());
    // Each text keeps to one line, shrinking to fit its room; only what does
    // not fit at the smallest size is elided.
    const int valueLeft = kMargin + labelWidth_ + kGap;
    const int valueRoom = std::max(0, width() - kMargin - valueLeft);
    const auto draw = [&painter, this](const QRect& box, Qt::Alignment align, const QString& text) {
        QFont fitted = font();
        fitted.setPixelSize(fittedQualityTextSize(text, box.width(), font()));
        painter.setFont(fitted);
        painter.drawText(box, align | Qt::AlignVCenter,
                         QFontMetrics(fitted).elidedText(text, Qt::ElideRight, box.width()));
    };
    int y = kMargin;
    for (const QualityRow& row : rows_) {
        painter.setPen(QColor(211, 211, 211));
        draw(QRect(kMargin, y, labelWidth_, metrics.height()), Qt::AlignRight, row.label);
        painter.setPen(row.green ? QColor(0, 255, 0) : QColor(Qt::white));
        draw(QRect(valueLeft, y, valueRoom, metrics.height()), Qt::AlignLeft, row.value);
        // Rows advance by the height of the full-size font even when a text was shrunk, which
        // matches the height that rebuild reserved.
        y += metrics.height();
    }
}

void QualityMonitor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, cache_);
}

} // namespace app
