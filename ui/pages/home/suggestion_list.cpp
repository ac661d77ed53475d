#include "engine/engine.h"
#include "pages/home/suggestion_list.h"

#include "widgets/peers/autocomplete_peer_tile.h"
#include "widgets/base/circular_progress.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

namespace app {

SuggestionList::SuggestionList(engine::Engine& engine, AbModel& ab, std::function<void(const PeerPtr&)> onSelect,
                               QWidget* parent)
    : QFrame(parent), engine_(engine), ab_(ab), onSelect_(std::move(onSelect))
{
    setObjectName(QStringLiteral("suggestions"));
    bar_ = new QScrollBar(Qt::Vertical, this);
    connect(bar_, &QScrollBar::valueChanged, this, &SuggestionList::layoutRows);
}

void SuggestionList::showEvent(QShowEvent* event)
{
    // The shadow and the progress indicator come with the list's first
    // showing: the list is built hidden with the first window's page, which
    // would otherwise bring in the toolkit's effects and animations.
    if (!graphicsEffect()) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 77));
        shadow->setBlurRadius(5);
        shadow->setOffset(0, 1);
        setGraphicsEffect(shadow);
    }
    QFrame::showEvent(event);
}

void SuggestionList::setPeers(PeerList peers, bool ready)
{
    peers_ = std::move(peers);
    ready_ = ready;
    bar_->setValue(0);
    layoutRows();
}

bool SuggestionList::showsProgress() const
{
    return !ready_;
}

void SuggestionList::layoutRows()
{
    qDeleteAll(rows_);
    rows_.clear();
    if (!ready_ && !progress_) {
        progress_ = new CircularProgress(this);
    }
    if (progress_) {
        progress_->setVisible(!ready_);
    }
    if (!ready_) {
        bar_->hide();
        progress_->setGeometry(0, 0, width(), 80);
        return;
    }
    const int content = kTopSpace + static_cast<int>(peers_.size()) * kRowHeight;
    bar_->setRange(0, std::max(0, content - height()));
    bar_->setPageStep(height());
    bar_->setVisible(bar_->maximum() > 0);
    const int barWidth = bar_->isVisible() ? bar_->sizeHint().width() : 0;
    bar_->setGeometry(width() - barWidth, 0, barWidth, height());
    const int offset = bar_->value();
    const int first = std::max(0, (offset - kTopSpace) / kRowHeight);
    const int last = std::min(static_cast<int>(peers_.size()) - 1, (offset + height() - kTopSpace) / kRowHeight);
    for (int i = first; i <= last; ++i) {
        const PeerPtr peer = peers_[i];
        auto* tile = new AutocompletePeerTile(engine_, ab_, peer, [this, peer] { onSelect_(peer); }, this);
        tile->setGeometry(0, kTopSpace + i * kRowHeight - offset, width() - barWidth, kRowHeight);
        tile->show();
        rows_.append(tile);
    }
}

void SuggestionList::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutRows();
}

void SuggestionList::paintEvent(QPaintEvent*)
{
    // Its own ground rather than a style sheet's: the list is built with the
    // first window's page, where one style sheet brings in the whole
    // style-sheet engine. A card of the window's theme, in either theme.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    ground.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(ground, palette().color(QPalette::Base));
}

void SuggestionList::wheelEvent(QWheelEvent* event)
{
    bar_->setValue(bar_->value() - event->angleDelta().y() / 2);
    event->accept();
}

} // namespace app
